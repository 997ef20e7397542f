// CallbackBoard: MessageBoard's window, fed by a routine the device library
// calls for every line event instead of by a window message.
#include "board_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  return telo::monitors::RunBoardWindow(instance, show, telo::monitors::BoardNotification::kCallback, L"CallbackBoard",
                                        telo::monitors::LazyTeloFormFunctions());
}
