#pragma once

#include <vector>

namespace telo::monitors {

struct LayoutBox {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LayoutBox&, const LayoutBox&) = default;
};

// Controls aligned to the top of an area, one under the other in their
// order, then one control that fills what is left. No height goes negative:
// when the area is too small, the last ones get what remains, or nothing.
std::vector<LayoutBox> StackFromTop(int width, int height, const std::vector<int>& topHeights);

// The heights a splitter may give the control it resizes.
struct SplitRange {
  int minimum = 0, maximum = 0;
  friend bool operator==(const SplitRange&, const SplitRange&) = default;
};

// A splitter between top-aligned controls and a filling one: the control it
// resizes keeps at least `minSize`, and may grow only while the filling
// control keeps `minSize` too. `otherHeights` is everything else aligned to
// the top, the splitter included. In an area too small for both, the
// resized control may still be `minSize`.
SplitRange SplitterRange(int areaHeight, int otherHeights, int minSize);

// The resized control's height after a drag of `delta` pixels (down is
// positive) that began at `startHeight`.
int SplitterDrag(int startHeight, int delta, SplitRange range);

}  // namespace telo::monitors
