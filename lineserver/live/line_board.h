#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calls/call_model.h"
#include "calls/call_record.h"
#include "calls/line_label.h"
#include "calls/wall_clock.h"
#include "core/tables.h"

// What a live board shows: every line's state and call, every device, and
// the calls' events as the outputs (the web page, MQTT, webhooks) tell them.
namespace telo::live {

using lineserver::LocalTime;

enum class LineState { kIdle, kRinging, kOffHook, kDialling, kLost };
const char* ToString(LineState state);

// One line of a device or of a gateway, now.
struct LineStatus {
  int32_t line = 0;   // global line; 0 for a gateway's line
  std::string label;  // the line's label, before the names
  std::string name;   // the label's alias; empty: none
  std::string serial;
  int32_t deviceLine = 0;
  bool gateway = false;  // a line an NCID gateway tells of, named by its label
  LineState state = LineState::kIdle;
  LocalTime since;                        // when it came into this state
  std::optional<calls::CallRecord> call;  // the call in progress on it
};

struct DeviceStatus {
  std::string serial;
  std::string firmware;
  std::string model;  // "4-line": what the device says of itself
  std::vector<int32_t> lines;
  std::string port;
  bool present = true;
  LocalTime since;  // when it was found, lost or back
};

enum class EventType { kIncoming, kRing, kAnswered, kMissed, kEnded, kOutgoing };
const char* ToString(EventType type);

// One event of a call, with its record as it is then.
struct CallNews {
  EventType type = EventType::kIncoming;
  calls::CallRecord call;
  int32_t duration = 0;  // talk time so far, or final
};

// Hears the board change. Called on the thread that changed it (the
// model's), with the board locked:
// a listener is quick, never calls the board back, and a listener doing
// I/O copies what it needs and posts it to its own loop.
class BoardListener {
 public:
  virtual ~BoardListener() = default;
  virtual void OnLineChanged(const LineStatus& /*line*/) {}
  virtual void OnCallEvent(const CallNews& /*news*/) {}
  virtual void OnDeviceChanged(const DeviceStatus& /*device*/) {}
};

struct BoardSnapshot {
  std::vector<LineStatus> lines;  // device lines by number, then gateways' by label
  std::vector<DeviceStatus> devices;
};

// The alias of a line's label (empty: none); on the model's thread, quick.
using LineAlias = std::function<std::string(const std::string& label)>;

// Keeps every line's state from the call model's events and the devices
// from the tables. It reads the tables on the model's thread only (inside
// its events and Refresh); Snapshot and the listeners' list are safe from
// any thread.
class LineBoard final : public calls::CallConsumer {
 public:
  LineBoard(const Module& m, lineserver::LineLabeler labeler, lineserver::WallClock wallClock, LineAlias alias = {});

  // Adds a listener and gives what the board holds at that moment: every
  // change after it reaches the listener, none before it.
  BoardSnapshot Attach(BoardListener& listener);
  void Detach(BoardListener& listener);
  BoardSnapshot Snapshot() const;

  // Reads the devices from the tables again (after a start, a swap, a loss
  // or a return) and tells what changed. On the model's thread.
  void Refresh();

  // The model's calls: a device's on its line, a gateway's on a line of its
  // own that its label names.
  void OnCallEvent(const calls::CallRecord& call, calls::CallEvent event) override;
  void OnRingingStoppedWithoutCall(int32_t line, const std::string& label) override;
  void OnHandsetWithoutCall(int32_t line, bool up) override;

 private:
  // Device lines by number first, then gateway lines by label.
  using Key = std::pair<int64_t, std::string>;
  static Key DeviceKey(int32_t line) { return {line, {}}; }
  static Key GatewayKey(const std::string& label) { return {INT64_MAX, label}; }

  void Take(const Key& key, const calls::CallRecord& call, calls::CallEvent event, bool fromDevice);
  void SetState(LineStatus& line, LineState state, std::optional<calls::CallRecord> call);
  void Tell(EventType type, const calls::CallRecord& call, bool fromDevice);
  int32_t Duration(const calls::CallRecord& call, bool fromDevice) const;
  int32_t CurrentLine(const calls::CallRecord& call) const;
  bool DeviceLost(int32_t line) const;
  LineStatus& DeviceLine(int32_t line);
  void ChangedLine(const LineStatus& line);
  void ChangedDevice(const DeviceStatus& device);

  const Module& m_;
  lineserver::LineLabeler labeler_;
  lineserver::WallClock wallClock_;
  LineAlias alias_;
  mutable std::mutex mutex_;
  std::vector<BoardListener*> listeners_;
  std::map<Key, LineStatus> lines_;
  std::map<std::string, DeviceStatus> devices_;  // by serial
  std::set<std::string> incomingPending_;        // calls started, "incoming" not yet told
};

}  // namespace telo::live
