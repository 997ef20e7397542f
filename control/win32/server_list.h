#pragma once

#include <string>

namespace telo::win32 {

// The line servers whose devices join the local ones, as the user set them:
// the environment variable NORVANETELO_SERVERS when it is set, else the
// REG_MULTI_SZ value Servers of HKCU\Software\norvanetelo, else of
// HKLM\Software\norvanetelo. The entries are returned as one text separated
// by ';' (the environment's text as it stands); empty when none is set.
std::string LineServerSetting();

}  // namespace telo::win32
