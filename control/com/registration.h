#pragma once

#include <windows.h>

// What regsvr32 writes and removes for the control: the type library's
// registration and the class's keys, for the whole machine (under
// HKEY_CLASSES_ROOT) or for the current user alone (under
// HKEY_CURRENT_USER\Software\Classes, which needs no administrator).
namespace telo::com {

enum class Scope { kMachine, kUser };

// Registers the embedded type library, then writes the class entries in
// order. S_OK, or E_FAIL at the first failure (what was written stays).
HRESULT RegisterServer(Scope scope = Scope::kMachine);

// Unregisters the type library, then deletes the class entries in reverse
// order of writing. S_OK, or E_FAIL if any step failed; every step is tried.
HRESULT UnregisterServer(Scope scope = Scope::kMachine);

// The scope a DllInstall command line names: "user" (any case) for the
// current user, empty for the machine; false for anything else.
bool ScopeFromCommandLine(const wchar_t* commandLine, Scope& scope);

}  // namespace telo::com
