#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telo {

// Host-to-device commands: five characters, no line ending.
inline constexpr std::string_view kIdentityRequest = "TT00X";
inline constexpr std::string_view kFirmwareRequest = "TT01X";
inline constexpr std::string_view kPrivateCodeRequest = "TT02X";

inline constexpr int kPrivateCodeLength = 16;

// The pause after every command: the device takes the next command, or has
// its answer ready, only after it.
inline constexpr std::chrono::milliseconds kCommandPause{50};
// How long a device may take to answer a request, from the end of the
// command pause; one that has not answered by then counts as absent.
inline constexpr std::chrono::milliseconds kAnswerWindow{1000};

// Frame types (position 4 of a frame).
inline constexpr char kIdentityFrame = 'F';
inline constexpr char kFirmwareFrame = '0';
inline constexpr char kPrivateCodeFrame = 'E';
inline constexpr char kCallerIdFrame = '1';
inline constexpr char kRingFrame = '2';
inline constexpr char kRingStopFrame = '3';
inline constexpr char kHookFrame = '4';
inline constexpr char kDigitFrame = '5';

inline constexpr char kOnHook = '0';
inline constexpr char kOffHook = '1';

// The code-write command for 1-based position `position` (1..16) storing
// `character`, which is one character already converted to the device's 8-bit
// text (it may take more than one byte in a multi-byte code page).
std::string CodeWriteCommand(int position, std::string_view character);

// Everything the host sends to store a user code: all 16 positions in order,
// a space for every position past the end of `characters`, then the
// private-code request so that the device reports what it stored. Each entry
// of `characters` is one character of the code in 8-bit text; at most 16.
std::vector<std::string> PrivateCodeCommands(const std::vector<std::string>& characters);

// A frame is the text from its start up to, not including, its "X". These
// read its fields by the protocol's 1-based positions; a position the frame
// does not reach reads as '\0' (which is no valid line, type or sub-code).
inline char FrameLine(std::string_view frame) { return frame.size() >= 3 ? frame[2] : '\0'; }
inline char FrameType(std::string_view frame) { return frame.size() >= 4 ? frame[3] : '\0'; }
inline char FrameSubCode(std::string_view frame) { return frame.size() >= 5 ? frame[4] : '\0'; }
inline std::string_view FrameData(std::string_view frame) {
  return frame.size() > 4 ? frame.substr(4) : std::string_view{};
}

// The decimal value of a digit character, or 0 when it is not a digit.
inline int32_t DigitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// A decimal integer (optional sign, digits only, within 32 bits), or 0 when
// the text is not one.
int32_t DecimalOrZero(std::string_view text);

// How a reader finds the start of a frame in its buffer.
enum class Alignment {
  // Only the first frame of a received run is aligned to "SS"; the frames
  // after it are cut at each further "X" as they stand. A buffer with no "SS"
  // anywhere yields nothing and keeps everything. (The control's interpreter.)
  kFirstFrame,
  // Every frame is aligned to "SS" before it is cut. (Start-up's handshake
  // and the serial-port monitor.)
  kEveryFrame,
};

// Cuts the complete frames of one received run out of a reader's buffer.
// Frames are copied out, so the buffer may grow (a receiver re-entering the
// reader appends to it) while frames are handed out; what is appended then
// belongs to a later run and is left for it. What was consumed is removed
// from the buffer when the cutter goes away, also on an exception.
class FrameCutter {
 public:
  FrameCutter(std::string& buffer, Alignment alignment);
  ~FrameCutter();
  FrameCutter(const FrameCutter&) = delete;
  FrameCutter& operator=(const FrameCutter&) = delete;

  // The next complete frame (the text before its "X"), or false when no
  // further frame is complete.
  bool Next(std::string& frame);

 private:
  std::string& buffer_;
  Alignment alignment_;
  size_t limit_;
  size_t consumed_ = 0;
  bool has_start_ = true;
};

// Keeps a reader's buffer bounded when a device sends no frame start or no
// end mark: past kRxBufferLimit characters only the last kRxBufferKeep are
// kept. No frame the device sends is that long, so nothing valid is lost.
inline constexpr size_t kRxBufferLimit = 512;
inline constexpr size_t kRxBufferKeep = 256;
void BoundBuffer(std::string& buffer);

}  // namespace telo
