// The scenario language: one command per line, read from a file or typed on
// stdin. See tools/devsim/README.md for the language itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

enum class StepKind {
  Frame,   // send `bytes` on `device`; `line`/`frameType` say what it was
  Ring,    // ring `line` of `device`, `count` or the line's next count
  Raw,     // send `bytes` on `device` as given
  Noise,   // send `count` random bytes on `device`
  Wait,    // pause `ms`
  Unplug,  // close the device's port
  Plug,    // open a new port for an unplugged device, behind the link `what` if given
  Silent,  // set the device's silent mode to `flag`
  Delay,   // set the device's answer delay to `ms`
  Deaf,    // stop hearing the host until it reopens the port
  Await,   // wait until `what` ("open", "closed", "hearing" or a command) on `device`
  Echo,    // print `text`
  Exit,    // stop the simulator
};

struct Step {
  StepKind kind = StepKind::Wait;
  int device = 0;
  int line = 0;
  char frameType = 0;
  std::string bytes;
  std::optional<int> count;
  long ms = 0;
  bool flag = false;
  std::string what;
  long timeoutMs = -1;  // Await: < 0 waits for ever
  int sourceLine = 0;
};

struct ScriptError {
  int line = 0;
  std::string message;
};

struct Script {
  std::vector<Step> steps;
  std::vector<ScriptError> errors;
};

// Parses one line (comments and blank lines give no step). `deviceCount`
// bounds the device numbers a line may address. A line may expand into
// several steps ("call", "dial", "digits").
std::vector<Step> parseLine(std::string_view text, int lineNo, int deviceCount, std::vector<ScriptError>& errors);

Script parseScript(std::string_view text, int deviceCount);

}  // namespace devsim
