// CallbackWatch: the line board over the call log, driven by the device
// library's callback.
#include "watch_form.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  return telo::monitors::RunWatchProgram(instance, show,
                                         {L"CallbackWatch", 500, telo::monitors::WatchDelivery::kCallback},
                                         telo::monitors::LinkedTeloFormFunctions());
}
