// PollBoard: PollWatch's job in a window that builds its columns at run
// time and lays out its bar itself. Each library function is bound at its
// first call, so the program starts without norvanetelo.dll and ends, with
// the binder's message, at the first call. Closing leaves the devices
// running.
#include <windows.h>

#include "poll_form.h"
#include "telo_functions.h"

namespace {

using telo::monitors::PollFormSpec;

constexpr PollFormSpec kForm1 = {
    L"PollBoardForm",
    /*outerSize=*/false,
    795,
    202,
    /*barHeight=*/31,
    WS_EX_CLIENTEDGE,
    {6, 8, 46, 13, L"Device1:"},
    {52, 4, 69, 21, L""},
    {136, 8, 46, 13, L"Device2:"},
    {182, 4, 69, 21, L""},
    {266, 4, 73, 20, L"Swap"},
    /*widthsAfterCaptions=*/true,
    telo::monitors::kPollBoardStyle,
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  telo::monitors::TeloDeviceLibrary library(telo::monitors::LazyTeloFunctions());
  return telo::monitors::RunPollForm(instance, show, kForm1, library);
}
