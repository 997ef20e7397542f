#include "history/history_recorder.h"

#include <utility>

namespace telo::history {

HistoryRecorder::HistoryRecorder(calls::CallModel& model, CallStore& store, lineserver::WallClock wallClock,
                                 Failure onFailure, Defer defer)
    : model_(model),
      store_(store),
      wallClock_(std::move(wallClock)),
      onFailure_(std::move(onFailure)),
      defer_(std::move(defer)) {
  model_.Subscribe(*this);
}

HistoryRecorder::~HistoryRecorder() {
  model_.Unsubscribe(*this);
  WriteWaiting();
}

void HistoryRecorder::OnCallEvent(const calls::CallRecord& call, calls::CallEvent event) {
  StoredCall stored;
  stored.call = call;
  stored.name = call.name;
  stored.blacklisted = call.blacklisted;
  stored.answered = call.answered();
  if (call.source == calls::CallSource::kGateway) stored.source = "gateway";
  stored.written = wallClock_();
  const bool ended = event == calls::CallEvent::kEnded;
  if (ended || !defer_) {
    waiting_.erase(call.id);
    Write(stored, ended);
    return;
  }
  const bool scheduled = !waiting_.empty();
  waiting_[call.id] = std::move(stored);
  if (!scheduled) defer_([this] { WriteWaiting(); });
}

void HistoryRecorder::WriteWaiting() {
  std::map<std::string, StoredCall> writes;
  writes.swap(waiting_);
  for (const auto& [id, stored] : writes) Write(stored, false);
}

void HistoryRecorder::Write(const StoredCall& stored, bool durably) {
  try {
    // The whole record each time: a call whose earlier writes failed is
    // still stored whole by its last.
    store_.Put(stored, durably);
  } catch (const std::exception& e) {
    if (onFailure_) onFailure_(e.what());
  }
}

}  // namespace telo::history
