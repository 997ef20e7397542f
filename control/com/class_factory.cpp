#include <atomic>

#include "control.h"
#include "server.h"

namespace telo::com {
namespace {

std::atomic<long> serverLocks{0};

// Makes a new control object for every request; no licensing.
class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The factory lives as long as the module; its references count as locks
  // so that the module is not unloaded while a caller holds it.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++serverLocks); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--serverLocks); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return Control::Create(iid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ++serverLocks;
    else --serverLocks;
    return S_OK;
  }
};

ClassFactory factory;  // made when the module is loaded

}  // namespace

std::atomic<long>& LiveObjects() {
  static std::atomic<long> count{0};
  return count;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_TELO) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, object);
}

HRESULT CanUnloadNow() {
  if (LiveObjects() != 0 || serverLocks != 0) return S_FALSE;
  // Port readers run code of this module: it stays while a port is open.
  return ControlModule::Get().AnyPortOpen() ? S_FALSE : S_OK;
}

void ShutDown() { ControlModule::Get().CloseAllPorts(); }

}  // namespace telo::com
