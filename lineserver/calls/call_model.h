#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_record.h"
#include "core/clock.h"
#include "calls/line_label.h"
#include "core/notifier.h"
#include "core/tables.h"
#include "calls/wall_clock.h"

namespace telo::calls {

// Hears the life of every call. Called synchronously on the devices' thread,
// from inside the interpreter or the model's Tick, so a consumer must be
// quick: one that does I/O (a socket, a disk, a broker) copies what it needs
// and posts it to a thread of its own. The record is valid only during the
// call. A consumer that throws is reported through the model's error hook and
// changes nothing for the model or for the consumers after it.
class CallConsumer {
 public:
  virtual ~CallConsumer() = default;
  virtual void OnCallEvent(const CallRecord& call, CallEvent event) = 0;
  // The ringing stopped on a line that has no call any more: its call ended
  // at a hang-up heard before the ringing stopped. `label` is the line's
  // label now.
  virtual void OnRingingStoppedWithoutCall(int32_t /*line*/, const std::string& /*label*/) {}
  // The handset of global line `line` went up with nothing dialled yet
  // (`up`; no call, and none told, unless a digit follows), or such a
  // handset went down again (or its device was lost) without any call. A
  // live board shows the line off hook in between.
  virtual void OnHandsetWithoutCall(int32_t /*line*/, bool /*up*/) {}
};

// Gives each new call its id.
using CallIds = std::function<std::string()>;
// Random (version 4) UUIDs: unique across restarts without anything stored.
CallIds RandomCallIds();

using ErrorHook = std::function<void(const std::string& what)>;

// What a call is known by: as the devices tell it (a number, no name, the
// line's label), or as the names make it (aliases applied) with the
// blacklist's mark.
struct Identity {
  std::string number;
  std::string name;
  std::string line;
  bool blacklisted = false;
  bool operator==(const Identity&) const = default;
};
// Gives the identity a call is to have from the one the devices told. On
// the devices' thread, inside the model's events: quick, no I/O.
using NamingHook = std::function<Identity(const Identity& heard)>;

// Owns the life of every call on every line of the module, as explicit
// records and events, from the module's line events and its clock. No I/O.
//
// Each line (of a device: a call keeps its line when SwapDevice renumbers
// the lines) is in one state, and each line event, after the rule below, is
// one input to a table of transitions. The tables can drop a call without
// an event (a caller ID that no ring followed, then a ring-stop frame; a
// restart of the devices; the line's handset put down, which the tables do
// before they tell of it). Before every event and at every Tick, a call the
// tables no longer hold ends; a caller ID without a ring is looked at
// within a second even when no event comes.
//
// Its owner sets it as the module's EventSink (or forwards the module's
// events to it) and, after every event and every Tick, arms one timer for
// NextDue() and calls Tick() when it fires.
class CallModel final : public Notifier {
 public:
  CallModel(const Module& m, lineserver::LineLabeler labeler, lineserver::WallClock wallClock,
            CallIds ids = RandomCallIds());

  // Not owned; a consumer leaves before it is destroyed. Consumers are told
  // of each event in the order they subscribed.
  void Subscribe(CallConsumer& consumer);
  void Unsubscribe(CallConsumer& consumer);
  // Told what a consumer threw.
  void SetErrorHook(ErrorHook hook) { onError_ = std::move(hook); }
  // Names every call from now on, before any consumer hears of it: the
  // label at its start, then number, name and label again once its number
  // is known (a caller ID; the dialled number once complete), so that every
  // consumer sees one identity. The blacklist's mark is taken for incoming
  // calls only. A hook that throws is reported and leaves the call as heard.
  void SetNaming(NamingHook naming) { naming_ = std::move(naming); }

  void OnDeviceEvent(int32_t LineID, int32_t ItemID, std::string_view Data) override;

  // A call an NCID gateway tells (its record's source kGateway, its number,
  // name and label as the gateway gave them), one event at a time in the
  // order of its life: named as the devices' calls are, at each event, and
  // told to every consumer. On the devices' thread, as the module's events.
  void OnGatewayCall(CallRecord call, CallEvent event);

  // Ends every call in progress, the devices' and the gateways', as cut,
  // now, and tells it: an orderly stop of the server, after which nobody
  // hears how they went on. On the devices' thread, after the last event.
  void CutAll();

  // When Tick() has work next, as a reading of the module's clock; none
  // while no call waits for time to pass.
  std::optional<TimeStamp> NextDue() const;
  // Does what is due: the number of a call whose dial window has closed, and
  // the end of a call the tables dropped without an event.
  void Tick();

  // Calls started and not yet ended.
  size_t CallsInProgress() const;

 private:
  enum class State {
    kIdle,
    kOffered,    // incoming: a caller ID, no ring yet
    kRinging,    // incoming, rang, not picked up
    kTalking,    // incoming, picked up
    kPickedUp,   // handset up, nothing dialled: not a call (yet)
    kDialling,   // outgoing, its dial window open
    kConnected,  // outgoing, its number complete
  };
  enum class Input {
    kCallerId,
    kRing,
    kFirstRing,  // a ring the device counts as 1
    kRingStop,
    kDialDigit,     // the tables took it as dialled
    kTone,          // the tables took it as a touch tone
    kPickup,        // of a line with no call in the tables
    kPickupOfCall,  // of a line the tables hold an incoming call on
    kHangUp,
    kWindowClosed,  // time: the dial window after the last dial digit
    kDropped,       // the tables no longer hold the call
  };
  // A device's line: the port position that hears the device (it stays when
  // SwapDevice renumbers devices) and the line on the device. A device
  // without a port is named by its global line instead (position 0).
  struct LineKey {
    int32_t position = 0;
    int32_t line = 0;
    auto operator<=>(const LineKey&) const = default;
  };
  struct Line {
    State state = State::kIdle;
    CallRecord call;
    bool started = false;  // kStarted told
    bool callerIdHeard = false;
    std::string heardNumber;  // the caller ID as the devices gave it
    std::string heardLabel;   // the line's label before the names
    int32_t ringsHeard = 0;
    TimeStamp pickupAt = kNeverStamped;
    TimeStamp lastDialAt = kNeverStamped;
    TimeStamp nextCheck{};  // a caller ID with no ring yet
  };
  // What the input came with: the global line it speaks of now (0 for none)
  // and, for an event, its item and data.
  struct Occurrence {
    int32_t line = 0;
    int32_t item = 0;
    std::string_view data;
    TimeStamp now{};
  };
  using Step = void (CallModel::*)(const LineKey&, Line&, const Occurrence&);
  struct Transition {
    State from;
    Input on;
    State to;
    Step step;
  };
  static const Transition kTransitions[];

  LineKey KeyOf(int32_t line) const;
  int32_t LineOf(const LineKey& key) const;
  Input Classify(const Occurrence& o) const;
  bool Dropped(const Line& l, int32_t line) const;
  void RunDue(const Occurrence& o);
  void Apply(const LineKey& key, Input input, const Occurrence& o);

  void Emit(const CallRecord& call, CallEvent event);
  void EmitHandset(int32_t line, bool up);
  // Tells every consumer, each failure reported as of `what` and call `id`.
  template <typename Tell>
  void TellAll(const char* what, const std::string& id, Tell tell);
  void Report(const char* what, const std::string& id, std::exception_ptr failure);
  void Begin(const LineKey& key, Line& l, const Occurrence& o, CallDirection direction);
  void Start(Line& l);
  void Finish(const LineKey& key, Line& l, const Occurrence& o);
  void Name(CallRecord& call, const std::string& number, const std::string& label, const std::string& name = {});

  // The steps of the table.
  void StartOffered(const LineKey& key, Line& l, const Occurrence& o);
  void StartRinging(const LineKey& key, Line& l, const Occurrence& o);
  void TakeUp(const LineKey& key, Line& l, const Occurrence& o);
  void PickUp(const LineKey& key, Line& l, const Occurrence& o);
  void RingStopWithoutCall(const LineKey& key, Line& l, const Occurrence& o);
  void CallerId(const LineKey& key, Line& l, const Occurrence& o);
  void Ring(const LineKey& key, Line& l, const Occurrence& o);
  void RingAgain(const LineKey& key, Line& l, const Occurrence& o);
  void RingingStopped(const LineKey& key, Line& l, const Occurrence& o);
  void Missed(const LineKey& key, Line& l, const Occurrence& o);
  void HangUpUnanswered(const LineKey& key, Line& l, const Occurrence& o);
  void Answer(const LineKey& key, Line& l, const Occurrence& o);
  void Tone(const LineKey& key, Line& l, const Occurrence& o);
  void FirstDial(const LineKey& key, Line& l, const Occurrence& o);
  void Dial(const LineKey& key, Line& l, const Occurrence& o);
  void Waiting(const LineKey& key, Line& l, const Occurrence& o);
  void Complete(const LineKey& key, Line& l, const Occurrence& o);
  void Drop(const LineKey& key, Line& l, const Occurrence& o);

  const Module& m_;
  lineserver::LineLabeler labeler_;
  lineserver::WallClock wallClock_;
  CallIds ids_;
  ErrorHook onError_;
  NamingHook naming_;
  std::vector<CallConsumer*> consumers_;
  std::map<LineKey, Line> lines_;  // lines not idle
  // The gateways' calls in progress, as they were told (before the names).
  std::map<std::string, CallRecord> gatewayCalls_;
};

}  // namespace telo::calls
