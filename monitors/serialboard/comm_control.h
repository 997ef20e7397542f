#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ports.h"
#include "serialboard_rules.h"

namespace telo::monitors::serialboard {

// The serial communications control of a form, as the program uses it:
// set CommPort, Settings and RThreshold, open with PortOpen, write with
// Output, read with Input, and learn of received characters from OnComm with
// CommEvent == kComEvReceive. It runs over the project's serial port, whose
// window-synchronised delivery makes OnComm fire on the thread that opened
// the port. Refused values and failed opens throw telo::Error, as the
// control raises a run-time error.
class CommControl {
 public:
  static constexpr int kComEvReceive = 2;

  // Makes the port for a name such as "COM3"; the program's is the Win32
  // serial port, a test's may be anything.
  using PortMaker = std::function<std::unique_ptr<Port>(const std::string& name)>;

  explicit CommControl(PortMaker makePort);
  ~CommControl();
  CommControl(const CommControl&) = delete;
  CommControl& operator=(const CommControl&) = delete;

  int CommPort() const { return commPort_; }
  void SetCommPort(int port);  // kMinCommPort..kMaxCommPort, only while closed

  const std::string& Settings() const { return settings_; }
  // "baud,parity,data,stop"; the port speaks 9600 8N1 only.
  void SetSettings(std::string_view settings);

  int RThreshold() const { return rThreshold_; }
  void SetRThreshold(int count);  // 0: no receive notifications

  bool PortOpen() const;
  void SetPortOpen(bool open);

  void Output(std::string_view chars);
  // Every character received and not read yet.
  std::string Input();

  int CommEvent() const { return commEvent_; }
  std::function<void()> OnComm;

 private:
  void Received(std::string_view chars);

  PortMaker makePort_;
  std::unique_ptr<Port> port_;
  int commPort_ = 1;
  std::string settings_ = "9600,n,8,1";
  int rThreshold_ = 0;
  int commEvent_ = 0;
  std::string received_;  // handed on by the port, not yet read by Input
};

// Whether `settings` names 9600 baud, no parity, 8 data bits and 1 stop bit
// (case and blanks around the fields do not matter).
bool IsDeviceSettings(std::string_view settings);

}  // namespace telo::monitors::serialboard
