/*
 * Implements the control's Automation properties and its hosting in an OLE container. A property
 * call arrives directly or through Invoke, runs a query on the tables of the shared ControlModule
 * inside Guard, and writes its result to the caller's pointer. Failures are left in the thread's
 * error information and in lastFailure, from which Invoke builds an exception record. For hosting,
 * the container sets a site, DoVerb creates the window through Activate, and InPlaceDeactivate
 * removes it. The window has one fixed size and draws the same picture as Draw.
 */
#include "control.h"

#include <new>
#include <string>

#include "administration.h"
#include "connection_points.h"
#include "queries.h"
#include "server.h"

namespace telo::com {
namespace {

constexpr wchar_t kWindowClass[] = L"TeloControlWindow";
constexpr DWORD kMiscStatus = 0x20591;  // invisible at run time, plus the framework's bits
constexpr wchar_t kSource[] = L"norvanetelo.TELO";

// The failure of the member running on this thread, for Invoke to report.
thread_local HRESULT lastFailure = S_OK;

runtime::Runtime& Runtime() { return ControlModule::Get().runtime(); }
Module& Tables() { return Runtime().tables(); }

// Leaves the message as the thread's COM error information and the code in lastFailure. If the
// error object can't be made, the code is still recorded and returned, just without a text.
HRESULT Fail(HRESULT hr, const std::string& message) {
  win32::ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.put()))) {
    create->SetGUID(IID_Inorvanetelo);
    // SetSource takes a non-const pointer, hence the cast on the constant.
    create->SetSource(const_cast<LPOLESTR>(kSource));
    std::wstring text = win32::FromAnsi(message);
    create->SetDescription(text.data());
    win32::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.put()))))
      SetErrorInfo(0, info.get());
  }
  // Direct callers use the returned code; Invoke needs this copy to tell a member's failure from
  // one of the type info.
  lastFailure = hr;
  return hr;
}

// The boundary of every property: nothing thrown inside crosses it; an error
// becomes a failed HRESULT with error information.
template <typename Body>
HRESULT Guard(Body&& body) {
  try {
    body();
    return S_OK;
  } catch (const Error& e) {
    // Only a negative code is a failing HRESULT. An Error with code 5 would look like success to
    // the caller, so it is reported as E_UNEXPECTED with its own message.
    return Fail(e.code < 0 ? static_cast<HRESULT>(e.code) : E_UNEXPECTED, e.what());
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it must be caught before the general handler to
    // get its own text.
    return Fail(E_UNEXPECTED, "Out of memory");
  } catch (const std::exception& e) {
    return Fail(E_UNEXPECTED, e.what());
  } catch (...) {
    return Fail(E_UNEXPECTED, "Unexpected error");
  }
}

// VARIANT_TRUE is -1, not 1: a plain conversion of true would fail a caller's comparison with it.
VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// 8-bit text to a caller-owned BSTR, up to the first NUL; empty text is null.
BSTR ToBstr(const std::string& text) {
  // Without a NUL, find gives npos and substr keeps the whole text; "12", NUL, "34" becomes "12".
  const std::wstring wide = win32::FromAnsi(std::string_view(text).substr(0, text.find('\0')));
  // By COM convention a null BSTR is an empty string, so callers need no special case.
  if (wide.empty()) return nullptr;
  BSTR out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  // Callers run this inside Guard, which turns the exception into a failed HRESULT.
  if (out == nullptr) throw std::bad_alloc();
  return out;
}

// The fallback is stored before read runs, so a failing query leaves a defined value behind. A
// null pointer is refused outside Guard and therefore sets no error information.
template <typename T, typename Read>
HRESULT Number(T* Value, T fallback, Read&& read) {
  if (Value == nullptr) return E_POINTER;
  *Value = fallback;
  return Guard([&] { *Value = read(); });
}

// Same order as Number, with False as the value left behind when read throws.
template <typename Read>
HRESULT Flag(VARIANT_BOOL* Value, Read&& read) {
  if (Value == nullptr) return E_POINTER;
  *Value = VARIANT_FALSE;
  return Guard([&] { *Value = Bool(read()); });
}

// The pointer is cleared first, so after a failure the caller has no string to free. On success
// the caller owns the BSTR.
template <typename Read>
HRESULT Text(BSTR* Value, Read&& read) {
  if (Value == nullptr) return E_POINTER;
  *Value = nullptr;
  return Guard([&] { *Value = ToBstr(read()); });
}

// HIMETRIC counts hundredths of a millimetre, 2540 to the inch. At 96 dpi, 26 pixels give 26 *
// 2540 / 96 = 687.9, which MulDiv rounds to 688. If no screen DC or resolution is available, 96
// dpi is assumed.
LONG PixelsToHimetric(int pixels, int axis) {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, axis) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return MulDiv(pixels, 2540, dpi > 0 ? dpi : 96);
}

// Needs only a DC and a rectangle, so the window and a container's Draw call share it. If the
// bitmap can't be loaded, nothing is drawn.
void DrawIcon(HDC dc, const RECT& bounds) {
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageW(ModuleInstance(), MAKEINTRESOURCEW(kIconBitmap), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (bitmap == nullptr) return;
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // The picture is centred; its corner colour is the transparent one.
  const COLORREF transparent = GetPixel(memory, 0, 0);
  // The picture isn't scaled. In a 26-pixel width a 16-pixel picture starts 5 pixels in; a
  // 32-pixel one would start at -3 and stick out on both sides.
  const int x = bounds.left + (bounds.right - bounds.left - info.bmWidth) / 2;
  const int y = bounds.top + (bounds.bottom - bounds.top - info.bmHeight) / 2;
  GdiTransparentBlt(dc, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth, info.bmHeight, transparent);
  // A bitmap can't be deleted while it is selected into a DC, so the old one goes back before the
  // clean-up.
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
}

}  // namespace

HRESULT Control::Create(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Control* control = new (std::nothrow) Control();
  if (control == nullptr) return E_OUTOFMEMORY;
  // The new object starts with one reference and QueryInterface adds the caller's. The Release
  // below drops the first, which also destroys the control when the interface isn't supported.
  const HRESULT hr = control->QueryInterface(iid, out);
  control->Release();
  return hr;
}

Control::Control() {
  // The order is fixed: AdviseEvents uses index 0 for events, and QuickActivate uses index 1 for
  // property changes.
  points_.emplace_back(new ConnectionPoint(this, ConnectionPoint::Kind::kEvents), false);
  points_.emplace_back(new ConnectionPoint(this, ConnectionPoint::Kind::kPropertyNotify), false);
}

Control::~Control() {
  // Clients may still hold a connection point after the control is gone, so each is cut loose from
  // its container and its sinks first.
  for (auto& point : points_) point->Detach();
  if (window_ != nullptr) DestroyWindow(window_);
}

// IDispatch ------------------------------------------------------------------

STDMETHODIMP Control::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP Control::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // There is one type info, matching the count of 1 above, and the locale makes no difference.
  if (index != 0) return DISP_E_BADINDEX;
  *info = ControlModule::Get().TypeInfoOf(IID_Inorvanetelo);
  return *info != nullptr ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

STDMETHODIMP Control::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Names are resolved by the type library, so the ids agree with those the type info accepts in
  // Invoke.
  win32::ComPtr<ITypeInfo> info(ControlModule::Get().TypeInfoOf(IID_Inorvanetelo), false);
  if (!info) return TYPE_E_CANTLOADLIBRARY;
  return info->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP Control::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT* argError) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  win32::ComPtr<ITypeInfo> info(ControlModule::Get().TypeInfoOf(IID_Inorvanetelo), false);
  if (!info) return TYPE_E_CANTLOADLIBRARY;
  // A direct call on this thread may have left a failure behind; without the reset it would be
  // blamed on this call.
  lastFailure = S_OK;
  // The type info checks and converts the arguments, then calls the member through the interface's
  // vtable. The cast picks the base whose layout the type info describes.
  const HRESULT hr = info->Invoke(static_cast<Inorvanetelo*>(this), id, flags, params, result, exception, argError);
  // Taken and cleared at once, so that nothing stays for the thread's next call.
  const HRESULT failure = lastFailure;
  lastFailure = S_OK;
  // No member went through Fail, so the type info's answer stands, including its own errors for an
  // unknown id or unsuitable arguments.
  if (SUCCEEDED(failure)) return hr;
  // The member failed: its error information goes into the exception record.
  if (exception != nullptr && exception->bstrSource == nullptr && exception->bstrDescription == nullptr) {
    *exception = EXCEPINFO{};
    // The record carries the member's real code, since the return value says only
    // DISP_E_EXCEPTION. A record that already has a source or description is left as it is.
    exception->scode = failure;
    win32::ComPtr<IErrorInfo> error;
    // GetErrorInfo takes the error object off the thread, leaving none for a later reader.
    if (GetErrorInfo(0, error.put()) == S_OK && error) {
      error->GetSource(&exception->bstrSource);
      error->GetDescription(&exception->bstrDescription);
      // Put it back for callers that ask the thread after the call.
      SetErrorInfo(0, error.get());
    }
  }
  // Returned even when the caller passed no exception record; such a caller can still ask the
  // thread for the error information.
  return DISP_E_EXCEPTION;
}

// Inorvanetelo -----------------------------------------------------------------

STDMETHODIMP Control::get_StartDevice(VARIANT_BOOL* Value) {
  // Reading this property performs the action: each read is a new start request, and the value
  // tells its outcome. StopDevice, ClearDTMFs, SwapDevice and WritePrivateCode work the same way.
  return Flag(Value, [] { return Runtime().StartDevice(); });
}
STDMETHODIMP Control::get_StopDevice(VARIANT_BOOL* Value) {
  return Flag(Value, [] { return Runtime().StopDevice(); });
}
STDMETHODIMP Control::get_GetDeviceCount(LONG* Value) {
  return Number<LONG>(Value, 0, [] { return GetDeviceCount(Tables()); });
}
STDMETHODIMP Control::get_GetLineCount(LONG* Value) {
  return Number<LONG>(Value, 0, [] { return GetLineCount(Tables()); });
}
STDMETHODIMP Control::get_GetDeviceSerialNo(LONG DeviceID, BSTR* Value) {
  // The id goes to the query as received; an Error thrown for it reaches the caller as a failed
  // HRESULT with a null string.
  return Text(Value, [&] { return GetDeviceSerialNo(Tables(), DeviceID); });
}
STDMETHODIMP Control::get_GetLineOfDevice(LONG LineID, LONG* Value) {
  // The fallback is -1 here and for the two direction properties, so a failed read can't be
  // mistaken for 0.
  return Number<LONG>(Value, -1, [&] { return GetLineOfDevice(Tables(), LineID); });
}
STDMETHODIMP Control::get_IsRing(LONG LineID, VARIANT_BOOL* Value) {
  return Flag(Value, [&] { return IsRing(Tables(), LineID); });
}
STDMETHODIMP Control::get_IsPickup(LONG LineID, VARIANT_BOOL* Value) {
  return Flag(Value, [&] { return IsPickup(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetRingCount(LONG LineID, LONG* Value) {
  return Number<LONG>(Value, 0, [&] { return GetRingCount(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetCallerID(LONG LineID, BSTR* Value) {
  return Text(Value, [&] { return GetCallerID(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetDialDigit(LONG LineID, BSTR* Value) {
  return Text(Value, [&] { return GetDialDigit(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetDTMFs(LONG LineID, BSTR* Value) {
  return Text(Value, [&] { return GetDTMFs(Tables(), LineID); });
}
STDMETHODIMP Control::get_ClearDTMFs(LONG LineID, VARIANT_BOOL* Value) {
  return Flag(Value, [&] { return ClearDTMFs(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetTalkTime(LONG LineID, LONG* Value) {
  return Number<LONG>(Value, 0, [&] { return GetTalkTime(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetDirection(LONG LineID, LONG* Value) {
  return Number<LONG>(Value, -1, [&] { return GetDirection(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetLastCallerID(LONG LineID, BSTR* Value) {
  return Text(Value, [&] { return GetLastCallerID(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetLastDialDigit(LONG LineID, BSTR* Value) {
  return Text(Value, [&] { return GetLastDialDigit(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetLastDTMFs(LONG LineID, BSTR* Value) {
  return Text(Value, [&] { return GetLastDTMFs(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetLastTalkTime(LONG LineID, LONG* Value) {
  return Number<LONG>(Value, 0, [&] { return GetLastTalkTime(Tables(), LineID); });
}
STDMETHODIMP Control::get_GetLastDirection(LONG LineID, LONG* Value) {
  return Number<LONG>(Value, -1, [&] { return GetLastDirection(Tables(), LineID); });
}
STDMETHODIMP Control::get_SwapDevice(LONG DeviceID1, LONG DeviceID2, VARIANT_BOOL* Value) {
  return Flag(Value, [&] { return SwapDevice(Tables(), DeviceID1, DeviceID2); });
}
STDMETHODIMP Control::get_WritePrivateCode(LONG DeviceID, BSTR Code, VARIANT_BOOL* Value) {
  return Flag(Value, [&] {
    // SysStringLen gives 0 for a null BSTR, so null and empty codes are both refused. Refusal
    // means False with S_OK, not an error. The limit of 16 counts UTF-16 units, not converted
    // bytes.
    const UINT length = SysStringLen(Code);
    if (length == 0 || length > 16) return false;
    // Each character is converted on its own: one may take two bytes.
    std::vector<std::string> characters;
    for (UINT i = 0; i < length; ++i) characters.push_back(win32::ToAnsi(Code + i, 1));
    // The list has one entry for each UTF-16 unit, so 16 units stay 16 entries even if they take
    // more than 16 bytes together.
    return WritePrivateCode(Tables(), DeviceID, characters);
  });
}
STDMETHODIMP Control::get_ReadPrivateCode(LONG DeviceID, BSTR* Value) {
  return Text(Value, [&] { return ReadPrivateCode(Tables(), DeviceID); });
}
STDMETHODIMP Control::get_GetFirmwareVersion(LONG DeviceID, BSTR* Value) {
  return Text(Value, [&] { return GetFirmwareVersion(Tables(), DeviceID); });
}

// Error information, class information, connection points -------------------

STDMETHODIMP Control::InterfaceSupportsErrorInfo(REFIID iid) {
  // Error information is promised for this interface alone, as its members are the ones that run
  // inside Guard.
  return iid == IID_Inorvanetelo ? S_OK : S_FALSE;
}

// Describes the class, not the dispatch interface that GetTypeInfo returns; containers read from
// it which event interface the class offers.
STDMETHODIMP Control::GetClassInfo(ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = ControlModule::Get().TypeInfoOf(CLSID_TELO);
  return *info != nullptr ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

STDMETHODIMP Control::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  // The one kind known is the default event interface. Its IID is the one the event connection
  // point reports, so a container can pass it straight to FindConnectionPoint.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = DIID_InorvaneteloEvents;
  return S_OK;
}

STDMETHODIMP Control::EnumConnectionPoints(IEnumConnectionPoints** out) {
  std::vector<IConnectionPoint*> points;
  // These pointers are borrowed; the enumerator takes its own references. It also checks out for
  // null.
  for (const auto& point : points_) points.push_back(point.get());
  return MakeConnectionPointEnumerator(points, out);
}

STDMETHODIMP Control::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (const auto& point : points_) {
    IID pointIid;
    // The points themselves say which interface they serve, so the IIDs aren't listed a second
    // time here.
    point->GetConnectionInterface(&pointIid);
    if (pointIid == iid) {
      *out = point.get();
      // The caller receives a reference of its own, which may outlast the control.
      point->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT Control::AdviseEvents(IUnknown* sink, DWORD* cookie) { return points_[0]->Advise(sink, cookie); }

// IOleObject ---------------------------------------------------------------------

STDMETHODIMP Control::SetClientSite(IOleClientSite* site) {
  // Replaces the earlier site; a null pointer clears it.
  site_ = win32::ComPtr<IOleClientSite>(site);
  return S_OK;
}

STDMETHODIMP Control::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = site_.get();
  if (*site != nullptr) (*site)->AddRef();
  return S_OK;
}

// The save option is ignored because the control has no state to save. It leaves the container's
// window first and then tells the advise sinks that it closed.
STDMETHODIMP Control::Close(DWORD) {
  InPlaceDeactivate();
  if (adviseHolder_) adviseHolder_->SendOnClose();
  return S_OK;
}

STDMETHODIMP Control::GetMoniker(DWORD, DWORD, IMoniker** out) {
  // The result is cleared even on refusal, so a caller that releases it regardless doesn't use a
  // stray pointer.
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP Control::GetClipboardData(DWORD, IDataObject** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP Control::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT rect) {
  switch (verb) {
    // The control has no separate open window or UI-active state, so all these verbs lead to the
    // same activation.
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_OPEN:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      // A site passed with the verb takes precedence over the stored one.
      return Activate(site != nullptr ? site : site_.get(), parent, rect);
    case OLEIVERB_HIDE:
      // The window is hidden, not destroyed: a later show verb finds it in Activate and makes it
      // visible again.
      if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
      return S_OK;
    default:
      // This is a success code: the caller learns that the verb is unknown without the call
      // failing.
      return OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT Control::Activate(IOleClientSite* site, HWND parent, LPCRECT rect) {
  // Already active: the site isn't told again and no second window is made.
  if (window_ != nullptr) {
    ShowWindow(window_, SW_SHOW);
    return S_OK;
  }
  RECT position = rect != nullptr ? *rect : RECT{0, 0, kControlPixels, kControlPixels};
  if (site != nullptr) {
    win32::ComPtr<IOleInPlaceSite> inPlace;
    // A site without in-place support isn't an error; the parent and rectangle from the caller are
    // used then.
    if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(inPlace.put())))) {
      // Asked before anything is changed, so a refusal leaves no window and no stored in-place
      // site.
      if (inPlace->CanInPlaceActivate() != S_OK) return E_FAIL;
      inPlace->OnInPlaceActivate();
      // The site's window takes the place of the parent passed in.
      inPlace->GetWindow(&parent);
      win32::ComPtr<IOleInPlaceFrame> frame;
      win32::ComPtr<IOleInPlaceUIWindow> document;
      RECT clip;
      OLEINPLACEFRAMEINFO frameInfo{};
      // The structure's size must be filled in before the call, as OLE uses it to tell versions
      // apart.
      frameInfo.cb = sizeof frameInfo;
      // What matters here is position: the site overwrites it with the place it has reserved. The
      // clipping rectangle is required by the call but not used.
      if (SUCCEEDED(inPlace->GetWindowContext(frame.put(), document.put(), &position, &clip, &frameInfo))) {
        // Nothing to do with frame or document: the control has no menus.
      }
      // Kept so that InPlaceDeactivate can report the end to the same site that was told of the
      // activation.
      inPlaceSite_ = inPlace;
    }
  }
  if (parent == nullptr) return E_INVALIDARG;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Control::WindowProc;
  wc.hInstance = ModuleInstance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  // The result isn't checked: from the second activation on, registration fails because the class
  // exists, and the window can be created all the same. If the class is really missing,
  // CreateWindowExW reports it.
  RegisterClassExW(&wc);
  // Only the left and top of position count; width and height are fixed whatever the container
  // asked for.
  window_ = CreateWindowExW(0, kWindowClass, L"TELO", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, position.left,
                            position.top, kControlPixels, kControlPixels, parent, nullptr, ModuleInstance(), this);
  return window_ != nullptr ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// Works from the window handle alone and uses no control object, so it needs no link from window
// to control.
LRESULT CALLBACK Control::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      // Always 26 x 26; the size message goes no further.
      RECT r;
      GetWindowRect(window, &r);
      // SetWindowPos causes another WM_SIZE. The test ends that: a window sized to 100 x 40 is set
      // back to 26 x 26, and the second message finds nothing to change.
      if (r.right - r.left != kControlPixels || r.bottom - r.top != kControlPixels)
        SetWindowPos(window, nullptr, 0, 0, kControlPixels, kControlPixels,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      DrawIcon(dc, client);
      EndPaint(window, &paint);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The verbs come from the class's registry entries, so the list depends on how the control is
// registered.
STDMETHODIMP Control::EnumVerbs(IEnumOLEVERB** out) { return OleRegEnumVerbs(CLSID_TELO, out); }

STDMETHODIMP Control::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

// Read from the registry as well, in the long or short form the caller asks for.
STDMETHODIMP Control::GetUserType(DWORD form, LPOLESTR* type) { return OleRegGetUserType(CLSID_TELO, form, type); }

STDMETHODIMP Control::SetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  // Any size is accepted and ignored: the control keeps its own.
  return aspect == DVASPECT_CONTENT ? S_OK : DV_E_DVASPECT;
}

STDMETHODIMP Control::GetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // Each axis is converted on its own because their resolutions may differ; at 96 dpi both give
  // 688.
  size->cx = PixelsToHimetric(kControlPixels, LOGPIXELSX);
  size->cy = PixelsToHimetric(kControlPixels, LOGPIXELSY);
  return S_OK;
}

STDMETHODIMP Control::Advise(IAdviseSink* sink, DWORD* cookie) {
  // The holder is made for the first sink only. OLE's holder then stores the sinks and gives out
  // the cookies.
  if (!adviseHolder_) {
    const HRESULT hr = CreateOleAdviseHolder(adviseHolder_.put());
    if (FAILED(hr)) return hr;
  }
  return adviseHolder_->Advise(sink, cookie);
}

STDMETHODIMP Control::Unadvise(DWORD cookie) {
  // Without a holder no sink was ever accepted, so no cookie can be valid.
  return adviseHolder_ ? adviseHolder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
}

STDMETHODIMP Control::EnumAdvise(IEnumSTATDATA** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return adviseHolder_ ? adviseHolder_->EnumAdvise(out) : E_FAIL;
}

STDMETHODIMP Control::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

// In-place activation ----------------------------------------------------------------

STDMETHODIMP Control::GetWindow(HWND* window) {
  // With no window the caller gets a null handle and E_FAIL, which tells it that the control isn't
  // active.
  if (window == nullptr) return E_POINTER;
  *window = window_;
  return window_ != nullptr ? S_OK : E_FAIL;
}

// May be called at any time, also twice or through Close: each half runs only if there is
// something to undo.
STDMETHODIMP Control::InPlaceDeactivate() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
    // Activate takes a non-null handle for a live window, so it must be cleared for the next
    // activation to create one.
    window_ = nullptr;
  }
  if (inPlaceSite_) {
    // The site hears of it after the window is gone and before its reference is dropped.
    inPlaceSite_->OnInPlaceDeactivate();
    inPlaceSite_.reset();
  }
  return S_OK;
}

STDMETHODIMP Control::SetObjectRects(LPCRECT position, LPCRECT) {
  if (position == nullptr) return E_POINTER;
  // The control moves to the new corner but keeps its size, and the clipping rectangle is ignored.
  // Before activation there is nothing to move, which still counts as success.
  if (window_ != nullptr)
    SetWindowPos(window_, nullptr, position->left, position->top, kControlPixels, kControlPixels,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  return S_OK;
}

STDMETHODIMP Control::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  // No accelerator keys: with a count of 0 the container has no table to search for this control.
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

// View ---------------------------------------------------------------------------------

STDMETHODIMP Control::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                           BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (dc == nullptr || bounds == nullptr) return E_INVALIDARG;
  // Draws straight into the container's DC, so the picture appears even when the control has no
  // window.
  const RECT r{bounds->left, bounds->top, bounds->right, bounds->bottom};
  DrawIcon(dc, r);
  return S_OK;
}

STDMETHODIMP Control::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** palette) {
  if (palette != nullptr) *palette = nullptr;
  // S_FALSE with a null palette says that the control needs no colours of its own.
  return S_FALSE;
}

STDMETHODIMP Control::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  // There is room for one view sink: a new one replaces the last, and null ends the connection.
  // The aspects and flags are kept for GetAdvise to return.
  viewAspects_ = aspects;
  viewFlags_ = flags;
  viewSink_ = win32::ComPtr<IAdviseSink>(sink);
  return S_OK;
}

STDMETHODIMP Control::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  // Each result is optional, so a caller may ask for just the parts it wants.
  if (aspects != nullptr) *aspects = viewAspects_;
  if (flags != nullptr) *flags = viewFlags_;
  if (sink != nullptr) {
    *sink = viewSink_.get();
    if (*sink != nullptr) (*sink)->AddRef();
  }
  return S_OK;
}

STDMETHODIMP Control::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  // The view interface's variant gives the same size as the object's: the index and target device
  // have no influence.
  return GetExtent(aspect, static_cast<SIZEL*>(size));
}

STDMETHODIMP Control::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  // The interface requires ptd to be cleared even when the call fails, as the caller may otherwise
  // try to free it.
  if (out != nullptr) out->ptd = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP Control::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

// Persistence, quick activation, pages, safety -----------------------------------------

STDMETHODIMP Control::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_TELO;
  return S_OK;
}

STDMETHODIMP Control::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  // The control writes no data when saved, so the container need reserve no space.
  size->QuadPart = 0;
  return S_OK;
}

// Does in one call what a container otherwise does in several: it sets the site and connects the
// view, event and property sinks. The answers go back in control.
STDMETHODIMP Control::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  if (container == nullptr || control == nullptr) return E_POINTER;
  // A smaller structure lacks fields that are read or written below; a larger one is accepted, and
  // its extra part is left alone.
  if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
  SetClientSite(container->pClientSite);
  if (container->pAdviseSink != nullptr) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  control->dwMiscStatus = kMiscStatus;
  control->dwViewStatus = 0;
  // Both cookies start at 0, which no connection ever has, so 0 afterwards means not connected.
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;
  control->dwPointerActivationPolicy = 0;
  // A sink that can't be connected doesn't fail the activation; the container sees it from the
  // cookie, which stays 0.
  if (container->pUnkEventSink != nullptr) AdviseEvents(container->pUnkEventSink, &control->dwEventCookie);
  if (container->pPropertyNotifySink != nullptr)
    points_[1]->Advise(container->pPropertyNotifySink, &control->dwPropNotifyCookie);
  return S_OK;
}

STDMETHODIMP Control::SetContentExtent(LPSIZEL size) { return SetExtent(DVASPECT_CONTENT, size); }
STDMETHODIMP Control::GetContentExtent(LPSIZEL size) { return GetExtent(DVASPECT_CONTENT, size); }

STDMETHODIMP Control::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  // An empty list with S_OK means that the control has no property pages; the caller has nothing
  // to free.
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

STDMETHODIMP Control::GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) {
  // Both masks are reported as 0: the control promises no safety option for any interface.
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  *supported = 0;
  *enabled = 0;
  return S_OK;
}

STDMETHODIMP Control::SetInterfaceSafetyOptions(REFIID, DWORD mask, DWORD enabled) {
  constexpr DWORD kUntrusted = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  // Fails only when a request would switch one of the two options on. A mask with enabled 0 asks
  // to switch it off, which is already so and gives S_OK; bits of enabled outside the mask don't
  // count.
  return (mask & enabled & kUntrusted) != 0 ? E_FAIL : S_OK;
}

}  // namespace telo::com
