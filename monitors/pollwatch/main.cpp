// PollWatch: every line of every started device as one row, brought up to
// date by asking norvanetelo.dll for each value every 100 ms; two devices
// can be swapped. The library is linked at load: without it the system
// does not start the program.
#include <windows.h>

#include "poll_form.h"
#include "telo_functions.h"

namespace {

using telo::monitors::PollFormSpec;

constexpr PollFormSpec kForm1 = {
    L"PollWatchForm",
    /*outerSize=*/true,
    800,
    311,
    /*barHeight=*/29,
    WS_EX_STATICEDGE,
    {6, 6, 50, 13, L"Device 1:"},
    {56, 4, 73, 21, L""},
    {144, 6, 50, 13, L"Device 2:"},
    {194, 4, 73, 21, L""},
    {286, 4, 75, 21, L"Swap"},
    /*widthsAfterCaptions=*/false,
    telo::monitors::kPollWatchStyle,
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  telo::monitors::TeloDeviceLibrary library(telo::monitors::LinkedTeloFunctions());
  return telo::monitors::RunPollForm(instance, show, kForm1, library);
}
