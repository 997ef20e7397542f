#include "line_board_rules.h"

#include <string>

namespace telo::monitors {

void LineBoardRules::OnDeviceMsg(int32_t code, int32_t line) {
  if (line < 1 || line > kBoardLines || !lineBoard_.HasRow(line)) return;
  switch (code) {
    case 1:
      SetCell(line, kBoardNumber, library_.GetCallerID(line));
      break;
    case 2:
      SetCell(line, kBoardRings, std::to_string(library_.GetRingCount(line)));
      if (library_.GetRingCount(line) == 1) callStart_[line] = clock_.Now();
      break;
    case 3:
      SetCell(line, kBoardRings, "");
      // The event-driven monitors read the pickup on its low 16 bits.
      if (!LowWordTrue(library_.IsPickup(line))) {
        SetCell(line, kBoardNumber, "");
        AddCallRecord(line);
      }
      break;
    case 5:
      if (library_.GetDirection(line) == 0) SetCell(line, kBoardNumber, library_.GetDialDigit(line));
      SetCell(line, kBoardDTMFs, library_.GetDTMFs(line));
      break;
    case 40:
      SetCell(line, kBoardPickup, "");
      SetCell(line, kBoardNumber, "");
      SetCell(line, kBoardDTMFs, "");
      if (library_.GetLastDirection(line) == 1 || !library_.GetLastDialDigit(line).empty()) AddCallRecord(line);
      break;
    case 41:
      SetCell(line, kBoardPickup, kPickupMark);
      if (library_.GetDirection(line) == 0) callStart_[line] = clock_.Now();
      break;
    default:
      break;
  }
}

void LineBoardRules::AddCallRecord(int32_t line) {
  const std::string start = FormatDateTime(CallStart(line), startText_, formats_);
  int row = callLog_.RowCount();
  if (row == 0 || !callLog_.Cell(row, kLogStart).empty()) {
    callLog_.AddRow(start);
    row = callLog_.RowCount();
  } else {
    callLog_.SetCell(row, kLogStart, start);
  }
  callLog_.SetCell(row, kLogLine, std::to_string(line));
  if (library_.GetLastDirection(line) != 0) {
    callLog_.SetCell(row, kLogDirection, kIncoming);
    callLog_.SetCell(row, kLogNumber, library_.GetLastCallerID(line));
  } else {
    callLog_.SetCell(row, kLogDirection, kOutgoing);
    callLog_.SetCell(row, kLogNumber, library_.GetLastDialDigit(line));
  }
  callLog_.SetCell(row, kLogDTMFs, library_.GetLastDTMFs(line));
  callLog_.SetCell(row, kLogTalkTime, std::to_string(library_.GetLastTalkTime(line)));
}

DateTime LineBoardRules::CallStart(int32_t line) const {
  return line >= 1 && line <= kBoardLines ? callStart_[line] : 0.0;
}

}  // namespace telo::monitors
