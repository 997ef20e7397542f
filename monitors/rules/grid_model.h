#pragma once

#include <optional>
#include <string>
#include <vector>

namespace telo::monitors {

struct GridRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const GridRect&, const GridRect&) = default;
};

struct GridCell {
  int row = 0, column = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// The cells, the scroll position and the selection of a string grid, without
// a window: rows and columns from 0, the first `fixedRows` rows a header that
// never scrolls, no fixed column. Every cell is `rowHeight` high and its
// column's width wide; one grid line follows each row and each column. The
// window only paints what this says and routes input here, so everything a
// user can do to the grid is tested without one.
class GridModel {
 public:
  GridModel(std::vector<int> columnWidths, int rowCount, int fixedRows = 1, int rowHeight = 20, int lineWidth = 1);

  int RowCount() const { return static_cast<int>(cells_.size()); }
  int ColumnCount() const { return static_cast<int>(widths_.size()); }
  int FixedRows() const { return fixedRows_; }
  int RowHeight() const { return rowHeight_; }
  int ColumnWidth(int column) const;

  // Never fewer than the fixed rows. Rows that stay keep their cells; new
  // rows are empty. The scroll position and the selection stay inside.
  void SetRowCount(int rows);
  // Whether the grid has this cell, header cells included.
  bool HasCell(int row, int column) const {
    return row >= 0 && row < RowCount() && column >= 0 && column < ColumnCount();
  }
  // Empty for a cell outside the grid.
  const std::string& Cell(int row, int column) const;
  // Ignored for a cell outside the grid.
  void SetCell(int row, int column, std::string text);

  // The area the cells are drawn in, in pixels.
  void SetClientSize(int width, int height);
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }

  // The first scrollable row shown under the header, and the first column.
  int TopRow() const { return topRow_; }
  int LeftColumn() const { return leftColumn_; }
  // The largest scroll positions that still fill the area: the last row and
  // column then show in full where they fit at all.
  int MaxTopRow() const;
  int MaxLeftColumn() const;
  // Rows under the header that show in full (at least 1).
  int VisibleRows() const;
  // Clamped to the ranges above.
  void ScrollTo(int topRow, int leftColumn);

  // Where a cell is drawn, its grid lines excluded; none when it is scrolled
  // out of the area or lies outside the grid. Cells cut by the area's edge
  // are given whole.
  std::optional<GridRect> CellRect(int row, int column) const;
  // The cell under a point of the area, header cells included.
  std::optional<GridCell> CellAt(int x, int y) const;

  // One scrollable cell is selected whenever the grid has one.
  std::optional<GridCell> Selection() const;
  // Selects a scrollable cell and scrolls it into view; false (and nothing
  // changes) for a header cell or a cell outside the grid.
  bool Select(int row, int column);

  enum class Key { kUp, kDown, kLeft, kRight, kPageUp, kPageDown, kHome, kEnd, kFirstRow, kLastRow };
  // Moves the selection as the keyboard does, stopping at the edges.
  void Move(Key key);

 private:
  int RowPitch() const { return rowHeight_ + lineWidth_; }
  int HeaderHeight() const { return fixedRows_ * RowPitch(); }
  void ScrollIntoView(GridCell cell);
  void KeepInside();

  std::vector<int> widths_;
  std::vector<std::vector<std::string>> cells_;
  int fixedRows_;
  int rowHeight_;
  int lineWidth_;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  int topRow_;
  int leftColumn_ = 0;
  GridCell selection_;
};

}  // namespace telo::monitors
