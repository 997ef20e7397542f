#pragma once

#include <windows.h>

// The in-process server's parts, as the exported entry points reach them.
namespace telo::com {

// The control file's module handle, recorded when it is loaded.
HINSTANCE ModuleInstance();
void SetModuleInstance(HINSTANCE instance);

// For the CLSID of TELO, the class factory; CLASS_E_CLASSNOTAVAILABLE else.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

// S_OK when no object, factory reference or lock is alive and no device port
// is open; S_FALSE otherwise.
HRESULT CanUnloadNow();

// The module is unloading: stops the port readers and closes the ports
// before the code they run goes away.
void ShutDown();

}  // namespace telo::com
