#pragma once

// Calls that NCID gateways report to the server (a SIP gateway, another
// line server's --gateway): their CALL: and CALLINFO: lines become calls of
// the call model's kind, which the server hands to a sink.
//
//   CALL: ###DATE<mmddhhmm>...CALL<type>...LINE<lineid>...NMBR<number>...NAME<name>+++
//   CALLINFO: ###<BYE|CANCEL>...DATE<mmddhhmm>...SCALL<mm/dd/yyyy hh:mm:ss>...
//             ECALL<mm/dd/yyyy hh:mm:ss>...CALL<type>...LINE..NMBR..NAME..+++

#include "calls/call_model.h"
#include "calls/call_record.h"
#include "calls/ncid_lines.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telo::lineserver {

// One call of a gateway. Its record has the gateway's LINE as its label and
// no device (serial empty, lines 0); the monotonic stamps are not known
// (kNeverStamped): `ending` says how it ended, `talkSeconds` how long an
// answered one lasted by the gateway's times.
struct GatewayCall {
  calls::CallRecord call;
  std::string name;  // the gateway's NAME; empty: none
  // The gateway's CALL type: IN, OUT, WID, PID (a smartphone's call), HUP
  // (it hung up on the caller), BLK (it blocked the call).
  std::string type;
  std::string gateway;  // the gateway's address, as the log names it
  static constexpr const char* kSource = "gateway";
};

// Where the calls of gateways go; told on the network's thread, in the order
// of each call's events (kStarted first, kEnded last).
class GatewayCallSink {
 public:
  virtual ~GatewayCallSink() = default;
  virtual void OnGatewayCall(const GatewayCall& call, calls::CallEvent event) = 0;
};

// The calls of one gateway (one address: a gateway that reconnects keeps its
// calls in progress), from its lines. A CALLINFO line ends the call in
// progress with its LINE and NMBR; one that matches none is a call of its
// own, told whole. A WID is a call of its own, told whole.
class GatewayCalls {
 public:
  GatewayCalls(std::string gateway, calls::CallIds ids);

  struct Update {
    GatewayCall call;
    std::vector<calls::CallEvent> events;
    // A call in progress this line pushed past kMaxInProgress: it ended as
    // cut, at the line's moment, and is told (kEnded) before `call`.
    std::optional<GatewayCall> forgotten;
  };
  // The call `line` tells of; none for a line that is no CALL: or CALLINFO:
  // line, or one without its type (then `problem`, if given, says why).
  // `now` dates a line whose dates are missing or wrong, and gives DATE's
  // year (the year before when the date would be more than a day ahead).
  std::optional<Update> Take(std::string_view line, const LocalTime& now, std::string* problem = nullptr);

  size_t InProgress() const { return open_.size(); }
  // Calls in progress a gateway may leave unended; past that the oldest is
  // closed as cut.
  static constexpr size_t kMaxInProgress = 100;

 private:
  std::string gateway_;
  calls::CallIds ids_;
  std::deque<GatewayCall> open_;  // oldest first
};

// True for the lines GatewayCalls takes (CALL: and CALLINFO:).
bool IsGatewayCallLine(std::string_view line);

}  // namespace telo::lineserver
