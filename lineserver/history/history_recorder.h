#pragma once

#include <functional>
#include <map>
#include <string>

#include "calls/call_model.h"
#include "calls/wall_clock.h"
#include "history/call_store.h"

namespace telo::history {

// The call model's consumer that keeps the history: a call is stored at its
// start, written again at each of its events and completed, durably, at its
// end. It writes on the devices' thread, inside the model's events: a call
// in progress costs a commit without a sync (tens of microseconds), a
// finished one a sync, which must be done before the END line leaves, so
// that a client never hears of a call the history could still lose.
//
// The model tells its consumers in the order they subscribed: this one
// subscribes before the NCID lines' formatter, so a call's end reaches the
// file before the END line is made. With `defer` (a task run on this same
// thread once the model's event is told to every consumer), the writes of a
// call in progress wait for it: the CID line does not wait for the file, and
// the write follows it within the same turn of the devices' loop. An end is
// always written at once, and the deferred writes of that call are dropped,
// so a stale one never overwrites it.
//
// A write that fails is handed to `onFailure` (the log, rate-limited) and
// the call goes on: the consumers after this one still tell it to clients.
class HistoryRecorder final : private calls::CallConsumer {
 public:
  using Failure = std::function<void(const std::string& what)>;
  using Defer = std::function<void(std::function<void()>)>;
  // `wallClock` stamps each write: a call that a crash leaves unfinished
  // ended, as far as the history knows, at its last.
  HistoryRecorder(calls::CallModel& model, CallStore& store, lineserver::WallClock wallClock, Failure onFailure,
                  Defer defer = {});
  // Writes what still waits.
  ~HistoryRecorder() override;
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

 private:
  void OnCallEvent(const calls::CallRecord& call, calls::CallEvent event) override;
  void Write(const StoredCall& stored, bool durably);
  void WriteWaiting();

  calls::CallModel& model_;
  CallStore& store_;
  lineserver::WallClock wallClock_;
  Failure onFailure_;
  Defer defer_;
  // The latest record of each call in progress whose write waits, by id.
  std::map<std::string, StoredCall> waiting_;
};

}  // namespace telo::history
