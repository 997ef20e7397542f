#include "server.h"

// Placeholder until the control object lands: no class is served yet.
namespace telo::com {

HRESULT GetClassObject(REFCLSID, REFIID, void** object) {
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() { return S_OK; }

void ShutDown() {}

}  // namespace telo::com
