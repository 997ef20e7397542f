#include "port_readers.h"

#include <string>
#include <utility>

namespace telo::runtime {
namespace {

// Notifications from a reader to the window: wParam is the position, lParam
// the reader's serial.
constexpr UINT kCharsWaiting = WM_APP + 0x47;
constexpr UINT kReaderFailed = WM_APP + 0x48;
constexpr wchar_t kWindowClass[] = L"TeloPortNotifier";

// The module that contains this code: the control, the device library or a
// program. With `addReference`, the module stays loaded until the reference
// is dropped.
HMODULE ThisModule(bool addReference) {
  HMODULE module = nullptr;
  DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (!addReference) flags |= GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

struct PortReaders::Reader {
  int32_t position = 0;
  uint32_t serial = 0;
  win32::SerialPort* port = nullptr;
  HWND window = nullptr;
  HANDLE stop = nullptr;  // tells the thread to end
  HANDLE thread = nullptr;
  std::atomic<bool> notified{false};  // a notification is on its way
  bool failed = false;                // told to the listener; heard no more
};

PortReaders::PortReaders(Listener& listener) : listener_(listener) {}

PortReaders::~PortReaders() { StopAll(); }

void PortReaders::Hear(int32_t position, win32::SerialPort& port) {
  if (!port.IsOpen()) throw Error("port " + port.Name() + " is not open");
  if (window_ == nullptr) MakeWindow();
  auto reader = std::make_unique<Reader>();
  reader->position = position;
  reader->serial = ++nextSerial_;
  reader->port = &port;
  reader->window = window_;
  reader->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (reader->stop == nullptr) throw win32::SystemError("cannot listen on " + port.Name(), GetLastError());
  // Characters that came in before the reader started are handed on too.
  reader->notified = true;
  PostMessageW(window_, kCharsWaiting, static_cast<WPARAM>(position), static_cast<LPARAM>(reader->serial));
  // The reference the thread drops as it exits.
  const HMODULE self = ThisModule(true);
  reader->thread = CreateThread(nullptr, 0, &PortReaders::ReaderThread, reader.get(), 0, nullptr);
  if (reader->thread == nullptr) {
    const DWORD error = GetLastError();
    if (self != nullptr) FreeLibrary(self);
    CloseHandle(reader->stop);
    throw win32::SystemError("cannot listen on " + port.Name(), error);
  }
  readers_[position] = std::move(reader);
}

void PortReaders::StopAll() {
  // Every reader is told first, so that they end together.
  for (auto& entry : readers_) SetEvent(entry.second->stop);
  for (auto& entry : readers_) {
    Reader& reader = *entry.second;
    WaitForSingleObject(reader.thread, INFINITE);
    CloseHandle(reader.thread);
    CloseHandle(reader.stop);
  }
  readers_.clear();
  DropWindow();
}

DWORD WINAPI PortReaders::ReaderThread(void* parameter) {
  Reader& reader = *static_cast<Reader*>(parameter);
  const auto position = static_cast<WPARAM>(reader.position);
  const auto serial = static_cast<LPARAM>(reader.serial);
  for (;;) {
    const win32::SerialPort::Wake wake = reader.port->AwaitChars(reader.stop);
    if (wake == win32::SerialPort::Wake::kStopped) break;
    if (wake == win32::SerialPort::Wake::kFailed) {
      // Unplugged or failed: say so once and end, rather than spin.
      PostMessageW(reader.window, kReaderFailed, position, serial);
      break;
    }
    if (!reader.notified.exchange(true)) PostMessageW(reader.window, kCharsWaiting, position, serial);
  }
  FreeLibraryAndExitThread(ThisModule(false), 0);
}

void PortReaders::MakeWindow() {
  const HINSTANCE instance = ThisModule(false);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  const HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window == nullptr) throw win32::SystemError("cannot listen", GetLastError());
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PortReaders::WindowProc));
  window_ = window;
}

void PortReaders::DropWindow() {
  if (window_ == nullptr) return;
  const HWND window = std::exchange(window_, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  // Notifications still queued for the window go with it.
  if (DestroyWindow(window)) return;
  // Only the thread that made a window destroys it. Handed back to the
  // system's own procedure, it runs no code of this module any more and ends
  // when that thread handles its close message.
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
  PostMessageW(window, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK PortReaders::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCharsWaiting || message == kReaderFailed) {
    auto* self = reinterpret_cast<PortReaders*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto position = static_cast<int32_t>(wParam);
    const auto serial = static_cast<uint32_t>(lParam);
    if (self != nullptr && message == kCharsWaiting) self->OnCharsWaiting(position, serial);
    if (self != nullptr && message == kReaderFailed) self->OnReaderFailed(position, serial);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

PortReaders::Reader* PortReaders::Current(int32_t position, uint32_t serial) {
  const auto it = readers_.find(position);
  // A notification of a reader stopped since is stale.
  return it != readers_.end() && it->second->serial == serial ? it->second.get() : nullptr;
}

void PortReaders::OnCharsWaiting(int32_t position, uint32_t serial) {
  Reader* reader = Current(position, serial);
  if (reader == nullptr || reader->failed) return;
  reader->notified = false;  // before reading, so that later characters notify again
  std::string chars;
  try {
    chars = reader->port->ReadWaiting();
  } catch (const Error&) {
    OnReaderFailed(position, serial);
    return;
  }
  if (chars.empty()) return;
  try {
    // The listener may stop hearing from inside: `reader` is not used after.
    listener_.OnReceived(position, chars);
  } catch (...) {
    // Nothing may escape a window procedure; a listener's failure loses only
    // this run of characters.
  }
}

void PortReaders::OnReaderFailed(int32_t position, uint32_t serial) {
  Reader* reader = Current(position, serial);
  if (reader == nullptr || reader->failed) return;
  reader->failed = true;
  try {
    listener_.OnFailed(position);
  } catch (...) {
  }
}

}  // namespace telo::runtime
