#include "serialboard_session.h"

#include "protocol.h"

namespace telo::monitors::serialboard {

SerialBoardSession::SerialBoardSession(Board& board, SerialBoardRules::LabelSink label,
                                       SerialBoardRules::DeviceText deviceText, CommControl::PortMaker makePort,
                                       PortHearing& hearing, ErrorBox errorBox)
    : rules_(board, std::move(label), std::move(deviceText)),
      comm_(std::move(makePort), hearing),
      errorBox_(std::move(errorBox)) {
  comm_.OnComm = [this] { OnComm(); };
}

bool SerialBoardSession::Start(std::string_view answer) {
  const PortAnswer read = ReadPortAnswer(answer);
  if (read.kind == PortAnswer::Kind::kNotNumeric) {
    errorBox_(kNotNumeric);
    return false;
  }
  try {
    if (read.kind == PortAnswer::Kind::kCannotOpen) throw Error("no such port number");
    comm_.SetCommPort(read.port);
    comm_.SetSettings("9600,n,8,1");
    comm_.SetRThreshold(1);
    comm_.SetPortOpen(true);
  } catch (const Error&) {
    errorBox_(read.failure);
    return false;
  }
  try {
    comm_.Output(kIdentityRequest);
  } catch (const Error&) {
    // A device that vanished right after opening shows nothing; there is no
    // message for it, as there is none for a device unplugged later.
  }
  return true;
}

void SerialBoardSession::OnComm() {
  if (comm_.CommEvent() != CommControl::kComEvReceive) return;
  try {
    rules_.Receive(comm_.Input());
  } catch (const Error&) {
    // The port failed while reading: nothing more will arrive.
  }
}

}  // namespace telo::monitors::serialboard
