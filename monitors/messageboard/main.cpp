// MessageBoard: the line board and call log in two list views, fed by the
// device library's message 1192 through a window procedure that replaces
// the form's own and hands every message on to it.
#include "board_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  return telo::monitors::RunBoardWindow(instance, show, telo::monitors::BoardNotification::kWindowMessage,
                                        L"MessageBoard", telo::monitors::LazyTeloFormFunctions());
}
