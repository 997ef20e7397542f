// Prints the version resource of each file named on the command line, one
// line per file, for the release test to hold against the project version:
//   <file>|<fixed file version>|<fixed product version>|<FileVersion>|
//   <ProductVersion>|<OriginalFilename>|<FileDescription>
// A file without a version resource prints "<file>|none". Reads 32-bit and
// 64-bit files alike: the resource is read as data, nothing is loaded.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Fixed(DWORD high, DWORD low) {
  wchar_t text[64];
  wsprintfW(text, L"%u.%u.%u.%u", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
  return text;
}

// A string of the first translation's block; "(none)" when it is missing.
std::wstring Text(std::vector<BYTE>& data, const wchar_t* name) {
  struct Translation {
    WORD language, codepage;
  }* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(Translation))
    return L"(none)";
  wchar_t path[128];
  wsprintfW(path, L"\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codepage, name);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length) || value == nullptr)
    return L"(none)";
  return value;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring line = argv[i];
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[i], &handle);
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(argv[i], 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) {
      line += L"|none";
      rc = 1;
    } else {
      line += L"|" + Fixed(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
      line += L"|" + Fixed(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
      for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"OriginalFilename", L"FileDescription"})
        line += L"|" + Text(data, name);
    }
    std::printf("%s\n", Utf8(line).c_str());
  }
  return rc;
}
