// regprobe: answers registry look-ups for the wine tests. One query per line
// of standard input, one answer per line of standard output, so that a
// test's many look-ups cost one process, and an answer comes from the
// registry's own result code rather than from another tool's message text.
//
//   key <view> <key>             present | absent | error <code>
//   value <view> <key> [<name>]  sz <data> | expand_sz <data> | dword 0x<hex>
//                                | absent | type <n> | error <code>
//
// Fields are separated by one tab; <view> is 32 or 64 (the registry view a
// program of that bitness sees; read the other bitness's view with the
// regprobe of that bitness where it can run), <key> starts with its root (HKCR, HKLM,
// HKCU or their long names), a missing or empty <name> is the key's default
// value. "absent" means the key (or the value) does not exist; any other
// failure is an error with the system's code, so a look-up that did not work
// never passes for a missing entry. Text is UTF-8; <data> is written as it
// is, but for CR and LF, written as \r and \n to keep one answer a line
// (a backslash stays as it is: registry data is full of paths). After the
// last answer the program prints "end", so that a run cut short is told
// apart from a complete one.
//
// Exit status: 0 when every line was answered, 2 when a line is not a query.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "utf8.h"

namespace {

std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

struct Root {
  const wchar_t* shortName;
  const wchar_t* longName;
  HKEY key;
};

const Root kRoots[] = {
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
};

// Splits "HKCR\CLSID\..." into its root and the path below it.
bool SplitKey(const std::wstring& key, HKEY* root, std::wstring* path) {
  const size_t slash = key.find(L'\\');
  const std::wstring head = key.substr(0, slash);
  for (const Root& r : kRoots) {
    if (lstrcmpiW(head.c_str(), r.shortName) == 0 || lstrcmpiW(head.c_str(), r.longName) == 0) {
      *root = r.key;
      *path = slash == std::wstring::npos ? std::wstring() : key.substr(slash + 1);
      return true;
    }
  }
  return false;
}

// The program's own view is read without a flag, exactly as a host of that
// bitness reads it: wine answers an explicit 32-bit view of a 64-bit
// program otherwise than a 32-bit program's own for keys both views share
// (a ProgID).
bool ViewFlag(const std::string& view, REGSAM* flag) {
  const std::string own = sizeof(void*) == 8 ? "64" : "32";
  if (view == own)
    *flag = 0;
  else if (view == "32")
    *flag = KEY_WOW64_32KEY;
  else if (view == "64")
    *flag = KEY_WOW64_64KEY;
  else
    return false;
  return true;
}

std::string Missing(LONG status) {
  return status == ERROR_FILE_NOT_FOUND ? "absent" : "error " + std::to_string(status);
}

std::string ValueAnswer(HKEY key, const std::wstring& name) {
  DWORD type = 0, bytes = 0;
  LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes);
  if (status != ERROR_SUCCESS) return Missing(status);
  std::vector<BYTE> data(bytes + sizeof(wchar_t));
  status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &bytes);
  if (status != ERROR_SUCCESS) return Missing(status);
  if (type == REG_DWORD && bytes == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(number));
    return std::string("dword ") + hex;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "type " + std::to_string(type);
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return (type == REG_SZ ? "sz " : "expand_sz ") + OneLine(telo::testing::ToUtf8(text));
}

// Answers one query, or returns "" when the line is not one.
std::string Answer(const std::vector<std::string>& f) {
  const bool keyQuery = f[0] == "key" && f.size() == 3;
  const bool valueQuery = f[0] == "value" && (f.size() == 3 || f.size() == 4);
  REGSAM view = 0;
  HKEY root = nullptr;
  std::wstring path;
  if ((!keyQuery && !valueQuery) || !ViewFlag(f[1], &view) || !SplitKey(telo::testing::FromUtf8(f[2]), &root, &path))
    return {};

  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key);
  if (opened != ERROR_SUCCESS) return Missing(opened);
  std::string answer;
  if (keyQuery) {
    answer = "present";
  } else {
    const std::wstring name = f.size() == 4 ? telo::testing::FromUtf8(f[3]) : std::wstring();
    answer = ValueAnswer(key, name);
  }
  RegCloseKey(key);
  return answer;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string answer = Answer(Fields(line));
    if (answer.empty()) {
      std::printf("not a query: %s\n", line.c_str());
      return 2;
    }
    std::printf("%s\n", answer.c_str());
  }
  std::printf("end\n");
  return 0;
}
