#pragma once

#include "comkit/object.h"

namespace telo::comkit {

// A host's sink for a control's events: it implements the event
// dispinterface without its type information, so it answers for IDispatch
// and for that interface's IID and takes every event as an Invoke by DISPID.
// Lifetime is Object for a sink on the heap, ScopedObject for one a scope
// owns.
template <template <typename...> class Lifetime = Object>
class EventSink : public Lifetime<IDispatch> {
 public:
  explicit EventSink(REFIID events) : events_(events) {}

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }

 protected:
  void* OtherInterface(REFIID iid) override { return iid == events_ ? static_cast<IDispatch*>(this) : nullptr; }

 private:
  IID events_;
};

}  // namespace telo::comkit
