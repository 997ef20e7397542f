#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include <functional>
#include <string>

#include "comkit/ptr.h"

namespace telo::monitors {

// Hosts the caller-ID control the way a form hosts an ActiveX control: in an
// ActiveX host window of the system's ATL library, created by its ProgID,
// with one event sink connected. Members are called by dispatch id only.
class ControlHost {
 public:
  using EventHandler = std::function<void(long LineID, long ItemID, const std::wstring& Data)>;

  ~ControlHost();

  // Creates the control inside `parent` (hidden: it is invisible at run
  // time). False with a reason when the control cannot be created, as when
  // its class is not registered.
  bool Create(HWND parent, const wchar_t* progId, EventHandler onEvent, std::wstring& reason);

  // A property read by dispatch id with no arguments; VT_EMPTY on failure.
  VARIANT Get(DISPID id);
  bool GetBool(DISPID id);
  long GetLong(DISPID id);

 private:
  class Sink;
  HWND window_ = nullptr;
  comkit::Ptr<IDispatch> control_;
  comkit::Ptr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  comkit::Ptr<IDispatch> sink_;  // a Sink
};

}  // namespace telo::monitors
