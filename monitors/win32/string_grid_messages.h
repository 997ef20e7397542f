#pragma once

// What another process may ask a string grid, by window message, to read it
// as the user sees it (the wine tests' wintool does). The grid's window class
// is kStringGridClass; rows and columns count from 0, row 0 the header.
//
// kGridGetCellText: lParam is the address, in the grid's process, of a
// GridCellRequest followed by room for `capacity` wide characters; a reader
// in another process lends that memory with VirtualAllocEx and reads it back
// with ReadProcessMemory. The grid writes the cell's text after the request,
// cut to fit and NUL-terminated, and returns the text's whole length, or -1
// for a cell outside the grid.

#include <windows.h>

namespace telo::monitors {

inline constexpr wchar_t kStringGridClass[] = L"TeloStringGrid";

inline constexpr UINT kGridGetRowCount = WM_APP + 0x310;  // rows, the header included
inline constexpr UINT kGridGetColumnCount = WM_APP + 0x311;
inline constexpr UINT kGridGetColumnWidth = WM_APP + 0x312;  // wParam: the column
inline constexpr UINT kGridGetRowHeight = WM_APP + 0x313;
inline constexpr UINT kGridGetCellText = WM_APP + 0x314;
// MAKELRESULT(column, row) of the selected cell; -1 when none is.
inline constexpr UINT kGridGetSelection = WM_APP + 0x315;
// The first row shown under the header.
inline constexpr UINT kGridGetTopRow = WM_APP + 0x316;

struct GridCellRequest {
  LONG row;
  LONG column;
  LONG capacity;  // wide characters that follow, the NUL included
};

}  // namespace telo::monitors
