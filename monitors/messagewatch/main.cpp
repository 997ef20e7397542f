// MessageWatch: the line board over the call log, driven by the device
// library's window message.
#include "watch_form.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  return telo::monitors::RunWatchProgram(instance, show,
                                         {L"MessageWatch", 507, telo::monitors::WatchDelivery::kWindowMessage},
                                         telo::monitors::LinkedTeloFormFunctions());
}
