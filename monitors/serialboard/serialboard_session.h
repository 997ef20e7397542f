#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "comm_control.h"
#include "serialboard_rules.h"

namespace telo::monitors::serialboard {

// The form without its window: the port prompt's answer opens the serial
// control, whose receive notifications feed the frame rules.
class SerialBoardSession {
 public:
  // A modal message box with the critical-error icon.
  using ErrorBox = std::function<void(const std::string& utf8)>;

  SerialBoardSession(Board& board, SerialBoardRules::LabelSink label, SerialBoardRules::DeviceText deviceText,
                     CommControl::PortMaker makePort, PortHearing& hearing, ErrorBox errorBox);

  // What the form's Load does with the answer. False when it said why no
  // port was opened; the window then stays up with no port.
  bool Start(std::string_view answer);

  CommControl& comm() { return comm_; }
  const SerialBoardRules& rules() const { return rules_; }

 private:
  void OnComm();

  SerialBoardRules rules_;
  CommControl comm_;
  ErrorBox errorBox_;
};

}  // namespace telo::monitors::serialboard
