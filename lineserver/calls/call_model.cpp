#include "calls/call_model.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "core/administration.h"
#include "core/call_timing.h"
#include "core/port_events.h"
#include "core/line_codes.h"
#include "core/queries.h"

namespace telo::calls {
namespace {

// How often a caller ID that no ring followed is looked at: the tables end
// such a call at a ring-stop frame (or a lost device) without any event.
constexpr TimeStamp kDropCheck = std::chrono::seconds(1);

}  // namespace

// Pairs that are not here change nothing. A hang-up of a line held off hook
// is not here either: the tables put the handset down before they tell of
// it, so the drop rule that runs before every event has ended the call
// already (kDropped), and the hang-up finds the line idle.
const CallModel::Transition CallModel::kTransitions[] = {
    {State::kIdle, Input::kCallerId, State::kOffered, &CallModel::StartOffered},
    {State::kIdle, Input::kRing, State::kRinging, &CallModel::StartRinging},
    {State::kIdle, Input::kFirstRing, State::kRinging, &CallModel::StartRinging},
    {State::kIdle, Input::kRingStop, State::kIdle, &CallModel::RingStopWithoutCall},
    {State::kIdle, Input::kPickup, State::kPickedUp, &CallModel::PickUp},
    {State::kIdle, Input::kPickupOfCall, State::kTalking, &CallModel::TakeUp},  // begun before the model heard the line

    {State::kOffered, Input::kCallerId, State::kOffered, &CallModel::CallerId},
    {State::kOffered, Input::kRing, State::kRinging, &CallModel::Ring},
    {State::kOffered, Input::kFirstRing, State::kRinging, &CallModel::Ring},
    {State::kOffered, Input::kRingStop, State::kIdle, &CallModel::Missed},
    {State::kOffered, Input::kTone, State::kOffered, &CallModel::Tone},
    {State::kOffered, Input::kPickup, State::kTalking, &CallModel::Answer},
    {State::kOffered, Input::kPickupOfCall, State::kTalking, &CallModel::Answer},
    {State::kOffered, Input::kHangUp, State::kIdle, &CallModel::HangUpUnanswered},
    {State::kOffered, Input::kDropped, State::kIdle, &CallModel::Drop},

    {State::kRinging, Input::kCallerId, State::kRinging, &CallModel::CallerId},
    {State::kRinging, Input::kRing, State::kRinging, &CallModel::Ring},
    // A first ring where the call already rang: that call ended without its
    // ring-stop being heard, and this is the next one.
    {State::kRinging, Input::kFirstRing, State::kRinging, &CallModel::RingAgain},
    {State::kRinging, Input::kRingStop, State::kIdle, &CallModel::Missed},
    {State::kRinging, Input::kTone, State::kRinging, &CallModel::Tone},
    {State::kRinging, Input::kPickup, State::kTalking, &CallModel::Answer},
    {State::kRinging, Input::kPickupOfCall, State::kTalking, &CallModel::Answer},
    {State::kRinging, Input::kHangUp, State::kIdle, &CallModel::HangUpUnanswered},
    {State::kRinging, Input::kDropped, State::kIdle, &CallModel::Drop},

    {State::kTalking, Input::kCallerId, State::kTalking, &CallModel::Waiting},
    {State::kTalking, Input::kRing, State::kTalking, &CallModel::Ring},
    {State::kTalking, Input::kFirstRing, State::kTalking, &CallModel::Ring},
    {State::kTalking, Input::kRingStop, State::kTalking, &CallModel::RingingStopped},
    {State::kTalking, Input::kTone, State::kTalking, &CallModel::Tone},
    {State::kTalking, Input::kDropped, State::kIdle, &CallModel::Drop},

    // A pickup with nothing dialled is no call: nothing is told of it.
    {State::kPickedUp, Input::kCallerId, State::kPickedUp, &CallModel::Waiting},
    {State::kPickedUp, Input::kDialDigit, State::kDialling, &CallModel::FirstDial},
    {State::kPickedUp, Input::kDropped, State::kIdle, &CallModel::Drop},

    {State::kDialling, Input::kCallerId, State::kDialling, &CallModel::Waiting},
    {State::kDialling, Input::kRing, State::kDialling, &CallModel::Ring},
    {State::kDialling, Input::kFirstRing, State::kDialling, &CallModel::Ring},
    {State::kDialling, Input::kRingStop, State::kDialling, &CallModel::RingingStopped},
    {State::kDialling, Input::kDialDigit, State::kDialling, &CallModel::Dial},
    {State::kDialling, Input::kTone, State::kDialling, &CallModel::Tone},
    {State::kDialling, Input::kWindowClosed, State::kConnected, &CallModel::Complete},
    {State::kDialling, Input::kDropped, State::kIdle, &CallModel::Drop},

    {State::kConnected, Input::kCallerId, State::kConnected, &CallModel::Waiting},
    {State::kConnected, Input::kRing, State::kConnected, &CallModel::Ring},
    {State::kConnected, Input::kFirstRing, State::kConnected, &CallModel::Ring},
    {State::kConnected, Input::kRingStop, State::kConnected, &CallModel::RingingStopped},
    {State::kConnected, Input::kTone, State::kConnected, &CallModel::Tone},
    {State::kConnected, Input::kDropped, State::kIdle, &CallModel::Drop},
};

CallModel::CallModel(const Module& m, lineserver::LineLabeler labeler, lineserver::WallClock wallClock, CallIds ids)
    : m_(m), labeler_(std::move(labeler)), wallClock_(std::move(wallClock)), ids_(std::move(ids)) {}

void CallModel::Subscribe(CallConsumer& consumer) { consumers_.push_back(&consumer); }

void CallModel::Unsubscribe(CallConsumer& consumer) { std::erase(consumers_, &consumer); }

CallModel::LineKey CallModel::KeyOf(int32_t line) const {
  const int32_t p = PositionOfDevice(m_, GetLineOfDevice(m_, line));
  if (p != 0 && PortAt(m_, p) != nullptr) return {p, GetDeviceLine(m_, line)};
  return {0, line};
}

int32_t CallModel::LineOf(const LineKey& key) const {
  if (key.position == 0) return IsValidLine(m_, key.line) ? key.line : 0;
  if (key.position > GetDeviceCount(m_) || PortAt(m_, key.position) == nullptr) return 0;
  const int32_t device = DeviceAt(m_, key.position);
  if (!IsValidDevice(m_, device) || key.line < 1 || key.line > 9) return 0;
  return MapDeviceLine(m_, device, static_cast<char>('0' + key.line));
}

CallModel::Input CallModel::Classify(const Occurrence& o) const {
  switch (o.item) {
    case kItemCallerId:
      return Input::kCallerId;
    case kItemRing:
      return GetRingCount(m_, o.line) == 1 ? Input::kFirstRing : Input::kRing;
    case kItemRingStopped:
      return Input::kRingStop;
    case kItemDigit: {
      // The interpreter stamps a digit it takes as dialled with its moment:
      // this event's, or (a clock that moved between the two readings)
      // another than the line's last dialled digit had.
      const auto l = lines_.find(KeyOf(o.line));
      const TimeStamp known = l == lines_.end() ? kNeverStamped : l->second.lastDialAt;
      const TimeStamp stamp = LastDialDigitTime(m_, o.line);
      return GetDirection(m_, o.line) == kOutgoing && !GetDialDigit(m_, o.line).empty() &&
                     (stamp == o.now || stamp != known)
                 ? Input::kDialDigit
                 : Input::kTone;
    }
    case kItemOffHook:
      return GetDirection(m_, o.line) == kIncoming ? Input::kPickupOfCall : Input::kPickup;
    default:
      return Input::kHangUp;
  }
}

bool CallModel::Dropped(const Line& l, int32_t line) const {
  if (line == 0) return true;
  if (GetDirection(m_, line) == kNoCall) return true;
  // A call that was answered or placed holds the handset off hook.
  if (l.state != State::kOffered && l.state != State::kRinging && !IsPickup(m_, line)) return true;
  // A caller ID with no ring that the tables dropped is seen only once the
  // line's next call has begun: the number it holds is no longer ours.
  return l.state == State::kOffered && !l.heardNumber.empty() && GetCallerID(m_, line) != l.heardNumber;
}

void CallModel::RunDue(const Occurrence& o) {
  std::vector<LineKey> keys;
  for (const auto& [key, line] : lines_) keys.push_back(key);
  for (const LineKey& key : keys) {
    const auto it = lines_.find(key);
    if (it == lines_.end()) continue;
    Line& l = it->second;
    if (Dropped(l, LineOf(key))) {
      Apply(key, Input::kDropped, o);
      continue;
    }
    if (l.state == State::kDialling && o.now >= DialWindowCloses(l.lastDialAt)) Apply(key, Input::kWindowClosed, o);
    const auto still = lines_.find(key);
    if (still != lines_.end() && still->second.state == State::kOffered && o.now >= still->second.nextCheck)
      still->second.nextCheck = o.now + kDropCheck;
  }
}

void CallModel::Apply(const LineKey& key, Input input, const Occurrence& o) {
  Line& l = lines_[key];
  const State from = l.state;
  const auto row = std::find_if(std::begin(kTransitions), std::end(kTransitions),
                                [&](const Transition& t) { return t.from == from && t.on == input; });
  if (row != std::end(kTransitions)) {
    (this->*row->step)(key, l, o);
    l.state = row->to;
  }
  if (l.state == State::kIdle) lines_.erase(key);
}

void CallModel::OnDeviceEvent(int32_t LineID, int32_t ItemID, std::string_view Data) {
  if (!IsValidLine(m_, LineID)) return;
  switch (ItemID) {
    case kItemCallerId:
    case kItemRing:
    case kItemRingStopped:
    case kItemDigit:
    case kItemOnHook:
    case kItemOffHook:
      break;
    default:
      return;
  }
  const Occurrence o{LineID, ItemID, Data, m_.clock.Now()};
  // What fell due since (a dial window that closed, a call the tables
  // dropped) is told before what this event says.
  RunDue(o);
  Apply(KeyOf(LineID), Classify(o), o);
}

std::optional<TimeStamp> CallModel::NextDue() const {
  std::optional<TimeStamp> due;
  auto consider = [&](TimeStamp when) {
    if (!due || when < *due) due = when;
  };
  for (const auto& [key, l] : lines_) {
    if (l.state == State::kDialling) consider(DialWindowCloses(l.lastDialAt));
    if (l.state == State::kOffered) consider(l.nextCheck);
  }
  return due;
}

void CallModel::Tick() { RunDue({0, 0, {}, m_.clock.Now()}); }

size_t CallModel::CallsInProgress() const {
  return static_cast<size_t>(
      std::count_if(lines_.begin(), lines_.end(), [](const auto& e) { return e.second.started; }));
}

template <typename Tell>
void CallModel::TellAll(const char* what, const std::string& id, Tell tell) {
  // A consumer may leave while it is told.
  const std::vector<CallConsumer*> consumers = consumers_;
  for (CallConsumer* consumer : consumers) {
    try {
      tell(*consumer);
    } catch (...) {
      Report(what, id, std::current_exception());
    }
  }
}

void CallModel::Emit(const CallRecord& call, CallEvent event) {
  TellAll(ToString(event), call.id, [&](CallConsumer& c) { c.OnCallEvent(call, event); });
}

void CallModel::EmitHandset(int32_t line, bool up) {
  TellAll(up ? "handset up" : "handset down", "", [&](CallConsumer& c) { c.OnHandsetWithoutCall(line, up); });
}

void CallModel::Report(const char* what, const std::string& id, std::exception_ptr failure) {
  if (!onError_) return;
  std::string text = "an exception of unknown type";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  try {
    onError_("call consumer failed at " + std::string(what) + (id.empty() ? "" : " of call " + id) + ": " + text);
  } catch (...) {
    // The hook's own failure has nowhere further to go.
  }
}

void CallModel::Begin(const LineKey& key, Line& l, const Occurrence& o, CallDirection direction) {
  l = Line{};
  CallRecord& call = l.call;
  const int32_t line = o.line != 0 ? o.line : LineOf(key);
  call.serial = GetDeviceSerialNo(m_, GetLineOfDevice(m_, line));
  call.deviceLine = GetDeviceLine(m_, line);
  call.line = line;
  call.direction = direction;
  l.heardLabel = labeler_.Label(m_, line);
  Name(call, "", l.heardLabel);
  call.firstSign = wallClock_();
  call.firstSignAt = o.now;
  l.nextCheck = o.now + kDropCheck;
}

void CallModel::Start(Line& l) {
  l.call.id = ids_();
  l.started = true;
  Emit(l.call, CallEvent::kStarted);
}

void CallModel::Finish(const LineKey& key, Line& l, const Occurrence& o) {
  CallRecord& call = l.call;
  if (key.position != 0 && IsPortLost(m_, key.position))
    call.ending = CallEnd::kCut;
  else if (call.outgoing())
    call.ending = CallEnd::kOutgoing;
  else
    call.ending = call.answered() ? CallEnd::kAnswered : CallEnd::kMissed;
  call.end = wallClock_();
  call.endAt = o.now;
  if (!call.answered())
    call.talkSeconds = 0;
  else if (o.item == kItemOnHook && o.line == LineOf(key))
    call.talkSeconds = GetLastTalkTime(m_, o.line);  // the kit's figure, read where the kit makes it
  else                                               // the tables lost the call: the same rule over the stamps it had
    call.talkSeconds = TalkTime(l.pickupAt, l.lastDialAt, call.outgoing(), o.now);
  Emit(call, CallEvent::kEnded);
}

void CallModel::Name(CallRecord& call, const std::string& number, const std::string& label, const std::string& name) {
  call.number = number;
  call.label = label;
  call.name = name;
  call.blacklisted = false;
  if (!naming_) return;
  try {
    Identity named = naming_(Identity{number, name, label, false});
    call.number = std::move(named.number);
    call.name = std::move(named.name);
    call.label = std::move(named.line);
    call.blacklisted = named.blacklisted && !call.outgoing();
  } catch (...) {
    Report("naming", call.id, std::current_exception());
  }
}

void CallModel::StartOffered(const LineKey& key, Line& l, const Occurrence& o) {
  Begin(key, l, o, CallDirection::kIncoming);
  Start(l);
  CallerId(key, l, o);
}

void CallModel::StartRinging(const LineKey& key, Line& l, const Occurrence& o) {
  Begin(key, l, o, CallDirection::kIncoming);
  Start(l);
  Ring(key, l, o);
}

void CallModel::TakeUp(const LineKey& key, Line& l, const Occurrence& o) {
  Begin(key, l, o, CallDirection::kIncoming);
  Start(l);
  const std::string number = GetCallerID(m_, o.line);
  if (!number.empty()) {
    l.heardNumber = number;
    Name(l.call, number, l.heardLabel);
    l.callerIdHeard = true;
    Emit(l.call, CallEvent::kCallerId);
  }
  Answer(key, l, o);
}

void CallModel::PickUp(const LineKey& key, Line& l, const Occurrence& o) {
  Begin(key, l, o, CallDirection::kOutgoing);
  l.pickupAt = PickupTimeOf(m_, o.line);
  EmitHandset(o.line, true);
}

void CallModel::RingStopWithoutCall(const LineKey&, Line&, const Occurrence& o) {
  CallRecord named;
  Name(named, "", labeler_.Label(m_, o.line));
  const std::string& label = named.label;
  TellAll("ringing stopped", "", [&](CallConsumer& c) { c.OnRingingStoppedWithoutCall(o.line, label); });
}

void CallModel::CallerId(const LineKey&, Line& l, const Occurrence& o) {
  // The call's number is its first caller ID; a repeat is the same call.
  if (l.callerIdHeard) return;
  l.callerIdHeard = true;
  l.heardNumber.assign(o.data);
  Name(l.call, l.heardNumber, l.heardLabel);
  Emit(l.call, CallEvent::kCallerId);
}

void CallModel::Ring(const LineKey&, Line& l, const Occurrence& o) {
  ++l.ringsHeard;
  // A ring count that is no number reads 0 in the tables: the call's own
  // count stands in.
  const int32_t count = GetRingCount(m_, o.line);
  l.call.rings = count > 0 ? count : l.ringsHeard;
  Emit(l.call, CallEvent::kRing);
}

void CallModel::RingAgain(const LineKey& key, Line& l, const Occurrence& o) {
  Finish(key, l, o);
  StartRinging(key, l, o);
}

void CallModel::RingingStopped(const LineKey&, Line& l, const Occurrence&) { Emit(l.call, CallEvent::kRingingStopped); }

void CallModel::Missed(const LineKey& key, Line& l, const Occurrence& o) {
  RingingStopped(key, l, o);
  Finish(key, l, o);
}

void CallModel::HangUpUnanswered(const LineKey& key, Line& l, const Occurrence& o) { Finish(key, l, o); }

void CallModel::Answer(const LineKey&, Line& l, const Occurrence& o) {
  l.pickupAt = PickupTimeOf(m_, o.line);
  l.call.answer = wallClock_();
  l.call.answerAt = o.now;
  Emit(l.call, CallEvent::kAnswered);
}

void CallModel::Tone(const LineKey&, Line& l, const Occurrence& o) {
  l.call.tones.append(o.data);
  l.call.lastDigit.assign(o.data);
  Emit(l.call, CallEvent::kDigit);
}

void CallModel::FirstDial(const LineKey& key, Line& l, const Occurrence& o) {
  Start(l);
  Dial(key, l, o);
}

void CallModel::Dial(const LineKey&, Line& l, const Occurrence& o) {
  l.call.number = GetDialDigit(m_, o.line);
  l.call.lastDigit.assign(o.data);
  l.lastDialAt = LastDialDigitTime(m_, o.line);
  Emit(l.call, CallEvent::kDigit);
}

void CallModel::Waiting(const LineKey&, Line& l, const Occurrence& o) {
  // Someone else calls while the line is in a call: a call of its own,
  // which ends as it is told (whether it was taken, the devices cannot say).
  CallRecord waiting;
  waiting.id = ids_();
  waiting.serial = l.call.serial;
  waiting.deviceLine = l.call.deviceLine;
  waiting.line = l.call.line;
  waiting.waiting = true;
  Name(waiting, std::string(o.data), l.heardLabel);
  waiting.firstSign = wallClock_();
  waiting.firstSignAt = o.now;
  Emit(waiting, CallEvent::kStarted);
  Emit(waiting, CallEvent::kCallerId);
  waiting.ending = CallEnd::kWaiting;
  waiting.end = waiting.firstSign;
  waiting.endAt = o.now;
  Emit(waiting, CallEvent::kEnded);
}

void CallModel::Complete(const LineKey&, Line& l, const Occurrence& o) {
  // Talk starts where the window closes; a hang-up inside it is earlier.
  l.call.answerAt = std::min(o.now, DialWindowCloses(l.lastDialAt));
  l.call.answer = wallClock_();
  Name(l.call, l.call.number, l.heardLabel);
  Emit(l.call, CallEvent::kNumberComplete);
}

void CallModel::Drop(const LineKey& key, Line& l, const Occurrence& o) {
  if (l.state == State::kPickedUp) {  // never a call
    EmitHandset(l.call.line, false);
    return;
  }
  if (l.state == State::kDialling) Complete(key, l, o);
  Finish(key, l, o);
}

}  // namespace telo::calls
