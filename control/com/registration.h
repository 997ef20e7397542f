#pragma once

#include <windows.h>

// What regsvr32 writes and removes for the control: the type library's
// registration and the class's keys under HKEY_CLASSES_ROOT.
namespace telo::com {

// Registers the embedded type library, then writes the class entries in
// order. S_OK, or E_FAIL at the first failure (what was written stays).
HRESULT RegisterServer();

// Unregisters the type library, then deletes the class entries in reverse
// order of writing. S_OK, or E_FAIL if any step failed; every step is tried.
HRESULT UnregisterServer();

}  // namespace telo::com
