// The control file's entry points: the loader's DllMain and the four exports
// through which COM and regsvr32 reach the server.
#include <windows.h>
#include <ole2.h>

#include "registration.h"
#include "server.h"

namespace telo::com {
namespace {
HINSTANCE g_module = nullptr;
}  // namespace

HINSTANCE ModuleInstance() { return g_module; }
void SetModuleInstance(HINSTANCE instance) { g_module = instance; }

}  // namespace telo::com

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      telo::com::SetModuleInstance(instance);
      break;
    case DLL_PROCESS_DETACH:
      // Only on FreeLibrary: at process exit the other threads are already
      // gone and joining them or closing their ports would hang or crash.
      if (reserved == nullptr) telo::com::ShutDown();
      break;
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return telo::com::GetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return telo::com::CanUnloadNow(); }

STDAPI DllRegisterServer() { return telo::com::RegisterServer(); }

STDAPI DllUnregisterServer() { return telo::com::UnregisterServer(); }
