#include "telo_device_library.h"

#include <string_view>

namespace telo::monitors {
namespace {

// Frees the string on every path, the conversion's failures included.
struct BstrOwner {
  BSTR text;
  ~BstrOwner() { SysFreeString(text); }
};

}  // namespace

std::string TeloDeviceLibrary::Take(BSTR text) {
  const BstrOwner owner{text};
  if (text == nullptr) return {};
  std::string_view bytes(reinterpret_cast<const char*>(text), SysStringByteLen(text));
  bytes = bytes.substr(0, bytes.find('\0'));
  if (bytes.empty()) return {};
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), wideLength);
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace telo::monitors
