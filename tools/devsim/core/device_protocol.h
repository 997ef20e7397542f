// The device's side of the serial protocol: recognising the host's
// five-character commands in a byte stream, and building the frames the
// device sends. No I/O here, so every rule is testable without a port.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace devsim {

enum class CommandKind {
  Identity,     // TT00X
  Firmware,     // TT01X
  CodeRequest,  // TT02X
  CodeWrite,    // EE p c X
  Unknown,      // TT dd X with any other number: well formed, not understood
};

struct Command {
  CommandKind kind = CommandKind::Unknown;
  std::string text;  // the five characters as received
  int position = 0;  // CodeWrite: 0..15
  char value = 0;    // CodeWrite: the character to store
};

// One thing found in the received byte stream, in arrival order: either a
// command or a run of bytes that cannot belong to one.
struct RxItem {
  bool isCommand = false;
  Command command;
  std::string garbage;
};

// Host writes may arrive split across reads or glued together, with line
// noise in between; this keeps the unfinished tail until it either completes
// a command or proves to be noise.
class CommandReassembler {
 public:
  std::vector<RxItem> feed(std::string_view bytes);
  // Bytes held back because they may still become a command.
  const std::string& pending() const { return buffer_; }

 private:
  std::string buffer_;
};

// Frame builders. They throw std::invalid_argument for what the wire cannot
// carry: a line outside 1..9 (0..9 for a line count), a ring count below 1,
// or an "X" inside the data of a line frame, which would end it early.
std::string identityFrame(int lineCount, std::string_view serial);
std::string firmwareFrame(std::string_view version);
// The stored code is reported exactly as stored, even if a host wrote an "X"
// into it: that is what a host would face from a real device.
std::string codeFrame(std::string_view code);
std::string callerIdFrame(int line, std::string_view number);
std::string ringFrame(int line, int count);
std::string ringStopFrame(int line);
std::string hookFrame(int line, bool offHook);
std::string digitFrame(int line, char digit);

inline constexpr int kCodeLength = 16;

}  // namespace devsim
