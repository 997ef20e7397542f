#include "live/line_board.h"

#include <algorithm>
#include <chrono>

#include "core/administration.h"
#include "core/port_events.h"
#include "core/ports.h"
#include "core/queries.h"

namespace telo::live {

using calls::CallEvent;
using calls::CallRecord;

const char* ToString(LineState state) {
  switch (state) {
    case LineState::kIdle:
      return "idle";
    case LineState::kRinging:
      return "ringing";
    case LineState::kOffHook:
      return "offhook";
    case LineState::kDialling:
      return "dialling";
    case LineState::kLost:
      return "lost";
  }
  return "idle";
}

const char* ToString(EventType type) {
  switch (type) {
    case EventType::kIncoming:
      return "incoming";
    case EventType::kRing:
      return "ring";
    case EventType::kAnswered:
      return "answered";
    case EventType::kMissed:
      return "missed";
    case EventType::kEnded:
      return "ended";
    case EventType::kOutgoing:
      return "outgoing";
  }
  return "ended";
}

LineBoard::LineBoard(const Module& m, lineserver::LineLabeler labeler, lineserver::WallClock wallClock, LineAlias alias)
    : m_(m), labeler_(std::move(labeler)), wallClock_(std::move(wallClock)), alias_(std::move(alias)) {}

BoardSnapshot LineBoard::Attach(BoardListener& listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(&listener);
  BoardSnapshot s;
  for (const auto& [key, line] : lines_) s.lines.push_back(line);
  for (const auto& [serial, device] : devices_) s.devices.push_back(device);
  return s;
}

void LineBoard::Detach(BoardListener& listener) {
  std::lock_guard lock(mutex_);
  std::erase(listeners_, &listener);
}

BoardSnapshot LineBoard::Snapshot() const {
  std::lock_guard lock(mutex_);
  BoardSnapshot s;
  for (const auto& [key, line] : lines_) s.lines.push_back(line);
  for (const auto& [serial, device] : devices_) s.devices.push_back(device);
  return s;
}

void LineBoard::ChangedLine(const LineStatus& line) {
  for (BoardListener* l : listeners_) l->OnLineChanged(line);
}

void LineBoard::ChangedDevice(const DeviceStatus& device) {
  for (BoardListener* l : listeners_) l->OnDeviceChanged(device);
}

bool LineBoard::DeviceLost(int32_t line) const {
  const int32_t position = PositionOfDevice(m_, GetLineOfDevice(m_, line));
  return position != 0 && IsPortLost(m_, position);
}

LineStatus& LineBoard::DeviceLine(int32_t line) {
  const auto [it, added] = lines_.try_emplace(DeviceKey(line));
  LineStatus& l = it->second;
  if (added) {
    l.line = line;
    l.since = wallClock_();
  }
  return l;
}

void LineBoard::SetState(LineStatus& line, LineState state, std::optional<CallRecord> call) {
  if (line.state != state) line.since = wallClock_();
  line.state = state;
  line.call = std::move(call);
  ChangedLine(line);
}

int32_t LineBoard::CurrentLine(const CallRecord& call) const {
  // A call keeps its device's line when the devices are renumbered.
  const auto it = devices_.find(call.serial);
  if (it != devices_.end() && call.deviceLine >= 1 && call.deviceLine <= static_cast<int32_t>(it->second.lines.size()))
    return it->second.lines[static_cast<size_t>(call.deviceLine - 1)];
  return call.line;
}

int32_t LineBoard::Duration(const CallRecord& call, bool fromDevice) const {
  if (call.ending != calls::CallEnd::kInProgress) return call.talkSeconds;
  if (!fromDevice || call.answerAt == kNeverStamped) return 0;
  const auto talk = std::chrono::duration_cast<std::chrono::seconds>(m_.clock.Now() - call.answerAt).count();
  return static_cast<int32_t>(std::max<decltype(talk)>(talk, 0));
}

void LineBoard::Tell(EventType type, const CallRecord& call, bool fromDevice) {
  const CallNews news{type, call, Duration(call, fromDevice)};
  for (BoardListener* l : listeners_) l->OnCallEvent(news);
}

void LineBoard::OnCallEvent(const CallRecord& call, CallEvent event) {
  std::lock_guard lock(mutex_);
  if (call.source == calls::CallSource::kGateway)
    Take(GatewayKey(call.label), call, event, false);
  else
    Take(DeviceKey(CurrentLine(call)), call, event, true);
}

void LineBoard::Take(const Key& key, const CallRecord& call, CallEvent event, bool fromDevice) {
  // "incoming" comes with the first thing the call's start brought (its
  // caller ID or its first ring), so that it carries the number when the
  // caller ID came first.
  if (event == CallEvent::kStarted) {
    if (!call.outgoing()) incomingPending_.insert(call.id);
  } else if (incomingPending_.erase(call.id) != 0) {
    Tell(EventType::kIncoming, call, fromDevice);
  }
  // A waiting call is heard while its line is in another: the line stays
  // with that one.
  LineStatus* line = nullptr;
  if (!call.waiting) {
    if (fromDevice) {
      line = &DeviceLine(static_cast<int32_t>(key.first));
    } else {
      const auto [it, added] = lines_.try_emplace(key);
      line = &it->second;
      if (added) {
        line->gateway = true;
        line->label = call.label;
        line->since = wallClock_();
      }
    }
  }
  const bool ours = line != nullptr && line->call && line->call->id == call.id;
  switch (event) {
    case CallEvent::kStarted:
      if (line != nullptr) SetState(*line, call.outgoing() ? LineState::kDialling : LineState::kRinging, call);
      return;
    case CallEvent::kRing:
      Tell(EventType::kRing, call, fromDevice);
      break;
    case CallEvent::kAnswered:
      Tell(EventType::kAnswered, call, fromDevice);
      if (line != nullptr) SetState(*line, LineState::kOffHook, call);
      return;
    case CallEvent::kNumberComplete:
      Tell(EventType::kOutgoing, call, fromDevice);
      if (line != nullptr) SetState(*line, LineState::kOffHook, call);
      return;
    case CallEvent::kEnded:
      Tell(call.ending == calls::CallEnd::kMissed ? EventType::kMissed : EventType::kEnded, call, fromDevice);
      if (ours) SetState(*line, fromDevice && DeviceLost(line->line) ? LineState::kLost : LineState::kIdle, {});
      return;
    case CallEvent::kRingingStopped:
      return;  // the record says nothing new
    default:
      break;
  }
  if (ours) SetState(*line, line->state, call);
}

void LineBoard::OnRingingStoppedWithoutCall(int32_t, const std::string&) {
  // The call's end has set the line idle already.
}

void LineBoard::OnHandsetWithoutCall(int32_t number, bool up) {
  std::lock_guard lock(mutex_);
  LineStatus& line = DeviceLine(number);
  if (line.call) return;
  if (up)
    SetState(line, LineState::kOffHook, {});
  else if (line.state == LineState::kOffHook)
    SetState(line, DeviceLost(number) ? LineState::kLost : LineState::kIdle, {});
}

void LineBoard::Refresh() {
  std::lock_guard lock(mutex_);
  std::vector<DeviceStatus> now;
  for (int32_t p = 1; p <= GetDeviceCount(m_); ++p) {
    const int32_t d = DeviceAt(m_, p);
    if (d == 0) continue;
    DeviceStatus s;
    s.serial = GetDeviceSerialNo(m_, d);
    s.firmware = GetFirmwareVersion(m_, d);
    s.model = std::to_string(GetDeviceLineCount(m_, d)) + "-line";
    s.lines = GetDeviceLines(m_, d);
    if (const Port* port = PortAt(m_, p)) s.port = port->Name();
    s.present = !IsPortLost(m_, p);
    now.push_back(std::move(s));
  }
  // A device the tables no longer list (a start that did not find it) is
  // lost, and so are its lines, unless another device has them now.
  for (auto& [serial, known] : devices_) {
    const bool listed = std::any_of(now.begin(), now.end(), [&](const DeviceStatus& s) { return s.serial == serial; });
    if (listed || !known.present) continue;
    known.present = false;
    known.since = wallClock_();
    ChangedDevice(known);
    now.insert(now.begin(), known);
  }
  for (DeviceStatus& s : now) {
    const auto it = devices_.find(s.serial);
    const bool added = it == devices_.end();
    s.since = added || it->second.present != s.present ? wallClock_() : it->second.since;
    if (added || it->second.present != s.present || it->second.lines != s.lines || it->second.port != s.port ||
        it->second.firmware != s.firmware) {
      devices_[s.serial] = s;
      ChangedDevice(s);
    }
    for (size_t i = 0; i < s.lines.size(); ++i) {
      LineStatus& line = DeviceLine(s.lines[i]);
      const int32_t deviceLine = static_cast<int32_t>(i + 1);
      const std::string label = labeler_.Label(m_, line.line);
      bool changed = line.serial != s.serial || line.deviceLine != deviceLine || line.label != label;
      line.serial = s.serial;
      line.deviceLine = deviceLine;
      line.label = label;
      const std::string name = alias_ ? alias_(label) : std::string();
      changed = changed || line.name != name;
      line.name = name;
      if (!s.present && line.state != LineState::kLost)
        SetState(line, LineState::kLost, {});
      else if (s.present && line.state == LineState::kLost)
        SetState(line, LineState::kIdle, {});
      else if (changed)
        ChangedLine(line);
    }
  }
}

}  // namespace telo::live
