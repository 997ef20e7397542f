#pragma once

#include <cstdint>
#include <string>

namespace telo::lineserver {

// Where the NCID lines of the calls go, each one complete and without its
// line end. The tracker that makes them runs on the devices' thread; the
// receiver brings them to the network's.
class CallSink {
 public:
  virtual ~CallSink() = default;
  // A line for every connected NCID client ("CID: ...", "CIDINFO: ...",
  // "END: ...", "OUT: ...").
  virtual void ToClients(std::string line) = 0;
  // A line for the NCID server a gateway forwards to ("CALL: ...",
  // "CALLINFO: ..."). The lines of one call share `call`; `callEnds` marks
  // its last line, after which the call is finished.
  virtual void ToGateway(uint64_t call, std::string line, bool callEnds) = 0;
};

}  // namespace telo::lineserver
