// The calls of the model that end outside the devices' tables: the calls
// NCID gateways tell, and every call in progress at an orderly stop.

#include "calls/call_model.h"

#include "core/call_timing.h"

namespace telo::calls {

void CallModel::OnGatewayCall(CallRecord call, CallEvent event) {
  if (event == CallEvent::kEnded)
    gatewayCalls_.erase(call.id);
  else
    gatewayCalls_[call.id] = call;
  // The gateway's record keeps what it was told; each event names it anew,
  // as the devices' calls are named at their number.
  const std::string number = call.number, label = call.label, name = call.name;
  Name(call, number, label, name);
  Emit(call, event);
}

void CallModel::CutAll() {
  const TimeStamp now = m_.clock.Now();
  const Occurrence o{0, 0, {}, now};
  std::map<LineKey, Line> lines;
  lines.swap(lines_);
  for (auto& [key, l] : lines) {
    if (!l.started) continue;  // a pickup with nothing dialled: no call
    // A number being dialled is complete: nothing more will be dialled.
    if (l.state == State::kDialling) Complete(key, l, o);
    CallRecord& call = l.call;
    call.ending = CallEnd::kCut;
    call.end = wallClock_();
    call.endAt = now;
    call.talkSeconds = call.answered() ? TalkTime(l.pickupAt, l.lastDialAt, call.outgoing(), now) : 0;
    Emit(call, CallEvent::kEnded);
  }
  const std::map<std::string, CallRecord> gateways = gatewayCalls_;
  for (auto [id, call] : gateways) {
    call.ending = CallEnd::kCut;
    call.end = wallClock_();
    OnGatewayCall(std::move(call), CallEvent::kEnded);
  }
}

}  // namespace telo::calls
