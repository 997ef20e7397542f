#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "ports.h"

namespace telo::win32 {

// A device's serial port: 9600 8N1, no flow control, overlapped I/O.
//
// Once listening, a reader thread waits for received characters and only
// notifies a message-only window made by the thread that called Listen; that
// thread reads the characters and hands them on, so everything that touches
// the tables runs on one thread. A port whose device is unplugged stops its
// reader quietly and counts as lost.
class SerialPort final : public Port {
 public:
  explicit SerialPort(std::string name);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& Name() const override { return name_; }
  void Open() override;
  void Write(std::string_view chars) override;
  std::string ReadWaiting() override;
  void Listen(Receiver receiver) override;
  void Close() override;
  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

  bool lost() const { return lost_.load(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static DWORD WINAPI ReaderThread(void* port);
  void ReaderLoop();
  void StopReader();
  void Deliver();
  [[noreturn]] void Fail(const char* what, DWORD error);

  std::string name_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;  // tells the reader thread to end
  HWND window_ = nullptr;
  HANDLE reader_ = nullptr;
  OVERLAPPED wait_{};  // the reader's wait for port events; lives until the handle is closed
  Receiver receiver_;
  std::atomic<bool> notified_{false};  // a notification is on its way
  std::atomic<bool> lost_{false};
};

class SerialPortFactory final : public PortFactory {
 public:
  std::unique_ptr<Port> Create(const std::string& name) override {
    return std::make_unique<SerialPort>(name);
  }
};

}  // namespace telo::win32
