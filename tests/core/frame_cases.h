#pragma once

#include <string>
#include <vector>

#include "support.h"

namespace telo::testing {

// Runs of characters from one device, arriving one after the other, and how
// they are cut into frames under either alignment, with what the cutter
// leaves buffered. The interpreter cuts every run with the first-frame
// alignment, so the same rows say what it raises for device 1 (lines 1-4 of
// devices of 4 and 2 lines), what it keeps buffered and what line 1 holds as
// dialled digits afterwards.
struct CutCase {
  const char* name;
  std::vector<std::string> runs;
  std::vector<std::string> firstFrame;  // frames under kFirstFrame
  const char* firstRest;                // what kFirstFrame leaves buffered
  std::vector<std::string> everyFrame;
  const char* everyRest;
  std::vector<Event> events;  // what the interpreter raises
  const char* dialled;        // line 1's dialled digits afterwards
};

inline const std::vector<CutCase>& CutCases() {
  static const std::vector<CutCase> cases = {
      {"one frame", {"SS141X"}, {"SS141"}, "", {"SS141"}, "", {{1, 41, ""}}, ""},
      {"garbage before the first start is dropped", {"zzSS141X"}, {"SS141"}, "", {"SS141"}, "", {{1, 41, ""}}, ""},
      {"glued frames are handled in order",
       {"SS141XSS155X"},
       {"SS141", "SS155"},
       "",
       {"SS141", "SS155"},
       "",
       {{1, 41, ""}, {1, 5, "5"}},
       "5"},
      {"garbage between frames: only every-frame realigns",
       {"SS141XzzSS155X"},
       {"SS141", "zzSS155"},
       "",
       {"SS141", "SS155"},
       "",
       {{1, 41, ""}},
       ""},
      {"no start anywhere keeps everything", {"zz1X"}, {}, "zz1X", {}, "zz1X", {}, ""},
      {"incomplete frame waits", {"SS14"}, {}, "SS14", {}, "SS14", {}, ""},
      {"complete then incomplete", {"SS141XSS15"}, {"SS141"}, "SS15", {"SS141"}, "SS15", {{1, 41, ""}}, ""},
      {"incomplete after garbage", {"SS141XzzSS1"}, {"SS141"}, "zzSS1", {"SS141"}, "SS1", {{1, 41, ""}}, ""},
      {"empty frame", {"SSX"}, {"SS"}, "", {"SS"}, "", {}, ""},
      {"end mark with no start after a frame", {"SS141XabX"}, {"SS141", "ab"}, "", {"SS141"}, "abX", {{1, 41, ""}}, ""},
      {"a frame split over two runs is handled once, after the second",
       {"SS14", "1X"},
       {"SS141"},
       "",
       {"SS141"},
       "",
       {{1, 41, ""}},
       ""},
      {"a frame start split over two runs", {"zzS", "S141X"}, {"SS141"}, "", {"SS141"}, "", {{1, 41, ""}}, ""},
      {"garbage and a frame start, the rest in the next run",
       {"junkSS", "21123X"},
       {"SS21123"},
       "",
       {"SS21123"},
       "",
       {{2, 1, "123"}},
       ""},
      {"characters without a start wait for one",
       {"garbage 1X", "SS141X"},
       {"SS141"},
       "",
       {"SS141"},
       "",
       {{1, 41, ""}},
       ""},
      {"each run is aligned on its own, garbage later in a run is not",
       {"zzSS141X", "SS151XzzSS152X"},
       {"SS141", "SS151", "zzSS152"},
       "",
       {"SS141", "SS151", "SS152"},
       "",
       {{1, 41, ""}, {1, 5, "1"}},
       "1"},
  };
  return cases;
}

}  // namespace telo::testing
