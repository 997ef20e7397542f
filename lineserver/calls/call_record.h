#pragma once

#include <cstdint>
#include <string>

#include "core/clock.h"
#include "calls/ncid_lines.h"

// The call model's own records. They live in a namespace of their own: the
// NCID formatter's `lineserver::CallRecord` is a view of one of these, made
// for its lines.
namespace telo::calls {

enum class CallDirection { kIncoming, kOutgoing };

// Where a call was heard: on a line of the kit's devices, or told by an NCID
// gateway (a SIP gateway, another line server's --gateway), whose calls have
// no device (serial empty, lines 0) and no monotonic stamps.
enum class CallSource { kDevice, kGateway };

// How a call ended.
enum class CallEnd {
  kInProgress,  // not yet
  kAnswered,    // an incoming call that was picked up, then hung up
  kMissed,      // an incoming call that nobody picked up
  kOutgoing,    // a call placed from the line, then hung up
  kCut,         // its device was lost while the call went on
  kWaiting,     // a caller ID heard while the line was in a call: a call of
                // its own whose fate the devices cannot tell
  kUnknown,     // not told: a call imported from a log that has no END for it
};

// What happened to a call. Each comes at most once per call except kRing and
// kDigit, and always in this order of kinds: kStarted first and kEnded last.
enum class CallEvent {
  kStarted,         // incoming: its first caller ID or ring; outgoing: the first
                    // dial digit after the pickup
  kCallerId,        // the number came (the first caller ID of the call only)
  kRing,            // `rings` holds the count
  kRingingStopped,  // the ringing is over, answered or not
  kAnswered,        // an incoming call was picked up
  kDigit,           // `lastDigit` was dialled (into `number`) or a touch tone
                    // (into `tones`)
  kNumberComplete,  // outgoing: the dial window closed, or the line hung up
                    // within it; `number` is final
  kEnded,           // `end` says how; nothing follows
};

const char* ToString(CallEvent event);
const char* ToString(CallEnd end);

// One call on one line of one device, from its first sign to its end.
struct CallRecord {
  std::string id;  // unique across restarts of the server
  std::string serial;
  int32_t deviceLine = 0;  // the line on its device, from 1
  int32_t line = 0;        // the global line when the call began
  std::string label;       // that line's label when the call began
  CallDirection direction = CallDirection::kIncoming;
  CallSource source = CallSource::kDevice;
  bool waiting = false;  // heard while its line was in another call
  std::string number;    // caller ID, or the digits dialled; empty: none known
  // What the names made of the call (CallModel::SetNaming): the caller's
  // name (empty: none known), and the blacklist's mark, which never refuses
  // a call (the devices only listen). The number and the label above are
  // already aliased.
  std::string name;
  bool blacklisted = false;
  std::string tones;  // touch-tone digits heard during the call
  std::string lastDigit;
  int32_t rings = 0;  // the last ring's count, as the device numbers them

  // Wall clock for people, monotonic readings of the module's clock for
  // durations. The first sign is the first caller ID, ring or (outgoing) the
  // pickup. The answer of an outgoing call is the close of its dial window,
  // where its talk time starts. kNeverStamped: not (yet) reached.
  lineserver::LocalTime firstSign;
  lineserver::LocalTime answer;
  lineserver::LocalTime end;
  TimeStamp firstSignAt = kNeverStamped;
  TimeStamp answerAt = kNeverStamped;
  TimeStamp endAt = kNeverStamped;

  // At the end: the kit's own talk time of the call (what GetLastTalkTime
  // says once the line is on hook).
  int32_t talkSeconds = 0;
  CallEnd ending = CallEnd::kInProgress;

  bool outgoing() const { return direction == CallDirection::kOutgoing; }
  // A gateway's call has no stamps: how it ended says it.
  bool answered() const {
    return answerAt != kNeverStamped || ending == CallEnd::kAnswered || ending == CallEnd::kOutgoing;
  }
};

}  // namespace telo::calls
