#pragma once

#include <string>
#include <vector>

namespace telo::monitors {

// The cells a monitor shows, by row and column, both from 1; column 1 is the
// row's own text. Texts are UTF-8: the window code converts them to the wide
// API, and device texts are converted to UTF-8 where they come in. The rules
// of every monitor write through this interface, so they are tested without
// a window and every window (list view, grid) implements it once.
class Board {
 public:
  virtual ~Board() = default;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  // Empty for a cell outside the board.
  virtual std::string Cell(int row, int column) const = 0;
  // Ignored for a cell outside the board.
  virtual void SetCell(int row, int column, const std::string& text) = 0;
  virtual void AddRow(const std::string& text) = 0;
  virtual void Clear() = 0;

  bool HasRow(int row) const { return row >= 1 && row <= RowCount(); }
};

// A board in memory: the tests' board, and the model a window can mirror.
class MemoryBoard final : public Board {
 public:
  explicit MemoryBoard(int columns) : columns_(columns) {}
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  int ColumnCount() const override { return columns_; }
  std::string Cell(int row, int column) const override {
    if (!HasRow(row) || column < 1 || column > columns_) return {};
    return rows_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
  }
  void SetCell(int row, int column, const std::string& text) override {
    if (!HasRow(row) || column < 1 || column > columns_) return;
    rows_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)] = text;
  }
  void AddRow(const std::string& text) override {
    rows_.emplace_back(static_cast<size_t>(columns_));
    rows_.back()[0] = text;
  }
  void Clear() override { rows_.clear(); }

 private:
  int columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace telo::monitors
