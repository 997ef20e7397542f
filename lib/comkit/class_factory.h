#pragma once

#include "comkit/object.h"

namespace telo::comkit {

// Makes a new T for every request; no aggregation, no licensing. Meant as a
// static of the module: its references and LockServer hold the module.
template <typename T>
class ClassFactory final : public ScopedObject<IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return comkit::CreateInstance<T>(iid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      LockModule();
    else
      UnlockModule();
    return S_OK;
  }
};

}  // namespace telo::comkit
