#include "history/history_recorder.h"

#include <utility>

namespace telo::history {

HistoryRecorder::HistoryRecorder(calls::CallModel& model, CallStore& store, lineserver::WallClock wallClock,
                                 Failure onFailure)
    : model_(model), store_(store), wallClock_(std::move(wallClock)), onFailure_(std::move(onFailure)) {
  model_.Subscribe(*this);
}

HistoryRecorder::~HistoryRecorder() { model_.Unsubscribe(*this); }

void HistoryRecorder::OnCallEvent(const calls::CallRecord& call, calls::CallEvent event) {
  StoredCall stored;
  stored.call = call;
  stored.name = call.name;
  stored.blacklisted = call.blacklisted;
  stored.answered = call.answered();
  if (call.source == calls::CallSource::kGateway) stored.source = "gateway";
  stored.written = wallClock_();
  try {
    // The whole record each time: a call whose earlier writes failed is
    // still stored whole by its last.
    store_.Put(stored, event == calls::CallEvent::kEnded);
  } catch (const std::exception& e) {
    if (onFailure_) onFailure_(e.what());
  }
}

}  // namespace telo::history
