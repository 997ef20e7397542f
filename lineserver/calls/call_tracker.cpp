#include "calls/call_tracker.h"

#include <utility>

namespace telo::lineserver {
namespace {

// A gateway's calls are not sent on to the server the kit is a gateway of:
// two line servers that are each other's gateway would pass a call round
// for ever.
bool Forwarded(const calls::CallRecord& call) { return call.source == calls::CallSource::kDevice; }

}  // namespace

CallTracker::CallTracker(const Module& m, CallSink& sink, LineLabeler labeler, WallClock wallClock)
    : owned_(std::make_unique<calls::CallModel>(m, std::move(labeler), wallClock)),
      model_(*owned_),
      sink_(sink),
      wallClock_(std::move(wallClock)) {
  model_.Subscribe(*this);
}

CallTracker::CallTracker(calls::CallModel& model, CallSink& sink, WallClock wallClock)
    : model_(model), sink_(sink), wallClock_(std::move(wallClock)) {
  model_.Subscribe(*this);
}

CallTracker::~CallTracker() { model_.Unsubscribe(*this); }

void CallTracker::OnDeviceEvent(int32_t LineID, int32_t ItemID, std::string_view Data) {
  model_.OnDeviceEvent(LineID, ItemID, Data);
}

void CallTracker::Announce(const calls::CallRecord& call, Told& told) {
  const CallRecord view = NcidView(call);
  sink_.ToClients(view.outgoing ? OutLine(view) : CidLine(view));
  if (told.gatewayCall == 0) told.gatewayCall = ++lastCallId_;
  if (Forwarded(call)) sink_.ToGateway(told.gatewayCall, GatewayCallLine(view), false);
  told.announced = true;
}

void CallTracker::End(const calls::CallRecord& call, Told& told) {
  // A call whose number never came is told with none at its end.
  if (!told.announced) Announce(call, told);
  const CallRecord view = NcidView(call);
  sink_.ToClients(CidInfoLine(view.line, view.answered ? kHungUpAnswered : kHungUpUnanswered, view.end));
  sink_.ToClients(EndLine(view));
  if (Forwarded(call)) sink_.ToGateway(told.gatewayCall, GatewayEndLine(view), true);
}

void CallTracker::OnCallEvent(const calls::CallRecord& call, calls::CallEvent event) {
  using calls::CallEvent;
  if (call.waiting) {
    // A call of its own, told once, at its number.
    if (event != CallEvent::kCallerId) return;
    const CallRecord view = NcidView(call);
    sink_.ToClients(WidLine(view));
    if (Forwarded(call)) sink_.ToGateway(++lastCallId_, GatewayWidLine(view), true);
    return;
  }
  Told& told = calls_[call.id];
  switch (event) {
    case CallEvent::kCallerId:
    case CallEvent::kAnswered:
    case CallEvent::kNumberComplete:
      // Told once: at its number, at the pickup if no number came first, or
      // once the dialled number is complete.
      if (!told.announced) Announce(call, told);
      break;
    case CallEvent::kRing:
      sink_.ToClients(CidInfoLine(call.label, call.rings, wallClock_()));
      break;
    case CallEvent::kRingingStopped:
      // Ringing that stops on a call nobody took ends it: a call of rings
      // only is told, with no number, before the ringing's end.
      if (!call.outgoing() && !call.answered() && !told.announced) Announce(call, told);
      sink_.ToClients(CidInfoLine(call.label, kRingStopped, wallClock_()));
      break;
    case CallEvent::kEnded:
      End(call, told);
      calls_.erase(call.id);
      break;
    case CallEvent::kStarted:
    case CallEvent::kDigit:
      break;
  }
}

void CallTracker::OnRingingStoppedWithoutCall(int32_t, const std::string& label) {
  sink_.ToClients(CidInfoLine(label, kRingStopped, wallClock_()));
}

}  // namespace telo::lineserver
