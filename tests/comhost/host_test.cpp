// A C++ host of the control under wine, against the device simulator: the
// driver script registers the control, starts the simulator with two devices
// (4 lines, serial HOST-A; 2 lines, serial HOST-B) on COM5 and COM6 and plays
// a call once start-up is done. The tests run in order on one start-up.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <objsafe.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com_host.h"
#include "message_pump.h"
#include "simulator_io.h"

namespace {

using telo::comkit::Ptr;
using telo::testing::Connect;
using telo::testing::Event;
using telo::testing::ExpectEvents;
using telo::testing::PumpUntil;
using telo::testing::SimulatorLog;
using telo::testing::Sink;
using telo::testing::Str;
using telo::testing::WaitWithoutPumping;
using telo::testing::WriteCode;
namespace dispid = telo::dispid;

// A sink that is not an event sink at all.
class NotASink final : public telo::comkit::ScopedObject<IUnknown> {};

// Answers the control's message box from another thread: the control shows
// it modally on the host's thread. Records the text it found.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher() : thread_([this] { Run(); }) {}
  ~MessageBoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::wstring text() {
    std::wstring t;
    for (int i = 0; i < 100 && (t = Text()).empty(); ++i) Sleep(20);
    return t;
  }

 private:
  std::wstring Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  static BOOL CALLBACK StaticText(HWND child, LPARAM found) {
    wchar_t childClass[32] = L"", childText[512] = L"";
    GetClassNameW(child, childClass, 32);
    GetWindowTextW(child, childText, 512);
    if (lstrcmpiW(childClass, L"Static") == 0 && childText[0] != L'\0')
      *reinterpret_cast<std::wstring*>(found) = childText;
    return TRUE;
  }
  static BOOL CALLBACK Visit(HWND window, LPARAM self) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[64] = L"";
    GetClassNameW(window, cls, 64);
    if (pid != GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !IsWindowVisible(window)) return TRUE;
    // The message is the text of the box's static control.
    std::wstring text;
    EnumChildWindows(window, &StaticText, reinterpret_cast<LPARAM>(&text));
    if (text.empty()) return TRUE;  // not drawn yet: look again
    auto* watcher = reinterpret_cast<MessageBoxWatcher*>(self);
    {
      std::lock_guard<std::mutex> lock(watcher->mutex_);
      watcher->text_ = text;
    }
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
    return FALSE;
  }
  void Run() {
    while (!stop_) {
      EnumWindows(&Visit, reinterpret_cast<LPARAM>(this));
      Sleep(20);
    }
  }
  std::mutex mutex_;
  std::wstring text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Ptr<Inorvanetelo> control;
Sink* sink = nullptr;
DWORD cookie = 0;

HRESULT CanUnloadNow() {
  HMODULE ocx = GetModuleHandleW(L"norvanetelo.ocx");
  if (ocx == nullptr) return E_FAIL;
  auto can = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(ocx, "DllCanUnloadNow")));
  return can != nullptr ? can() : E_FAIL;
}

TEST(Host, ByProgIdAndByClsid) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(L"norvanetelo.TELO", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TELO));
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_Inorvanetelo, control.putVoid()), S_OK);
  Ptr<IUnknown> other;
  ASSERT_EQ(CoCreateInstance(CLSID_TELO, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, other.putVoid()), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // objects are alive
}

TEST(Host, AnswersEveryInterfaceOfAControl) {
  const IID iids[] = {IID_IUnknown,
                      IID_IDispatch,
                      IID_Inorvanetelo,
                      IID_ISupportErrorInfo,
                      IID_IProvideClassInfo,
                      IID_IConnectionPointContainer,
                      IID_IOleObject,
                      IID_IOleInPlaceObject,
                      IID_IOleInPlaceActiveObject,
                      IID_IOleControl,
                      IID_IViewObject,
                      IID_IViewObject2,
                      IID_IDataObject,
                      IID_IPersistStreamInit,
                      IID_IPersistStorage,
                      IID_IPersistPropertyBag,
                      IID_IQuickActivate,
                      IID_ISimpleFrameSite,
                      IID_ISpecifyPropertyPages,
                      IID_IPerPropertyBrowsing,
                      IID_IObjectSafety};
  for (const IID& iid : iids) {
    Ptr<IUnknown> p;
    EXPECT_EQ(control->QueryInterface(iid, p.putVoid()), S_OK) << &iid - iids;
  }
  Ptr<IUnknown> none;
  EXPECT_EQ(control->QueryInterface(IID_IClassFactory, none.putVoid()), E_NOINTERFACE);
  Ptr<IObjectSafety> safety;
  ASSERT_EQ(control->QueryInterface(IID_IObjectSafety, safety.putVoid()), S_OK);
  DWORD supported = 99, enabled = 99;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            E_FAIL);
}

TEST(Host, OneConnectionAtATime) {
  static Sink first(control.get());
  sink = &first;
  ASSERT_EQ(Connect(control.get(), sink, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  Sink second(nullptr);
  DWORD secondCookie = 0;
  EXPECT_EQ(Connect(control.get(), &second, &secondCookie), static_cast<HRESULT>(0x80040202));
  Ptr<IConnectionPointContainer> container;
  control->QueryInterface(IID_IConnectionPointContainer, container.putVoid());
  Ptr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_InorvaneteloEvents, point.put()), S_OK);
  EXPECT_EQ(point->Unadvise(77), static_cast<HRESULT>(0x80040200));
  Ptr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
  CONNECTDATA data{};
  ULONG fetched = 0;
  ASSERT_EQ(connections->Next(1, &data, &fetched), S_OK);
  EXPECT_EQ(data.dwCookie, 1u);
  data.pUnk->Release();
  // An object that is no event sink is refused with the error of the question.
  Ptr<IUnknown> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_TELO, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, fresh.putVoid()), S_OK);
  NotASink notASink;
  DWORD unused = 0;
  EXPECT_EQ(Connect(fresh.get(), &notASink, &unused), E_NOINTERFACE);
}

TEST(Host, StartsBothDevicesAndRefusesARepeat) {
  VARIANT_BOOL started = VARIANT_FALSE;
  ASSERT_EQ(control->get_StartDevice(&started), S_OK);
  EXPECT_EQ(started, VARIANT_TRUE);
  LONG lines = 0;
  control->get_GetLineCount(&lines);
  EXPECT_EQ(lines, 6);
  {
    MessageBoxWatcher watcher;
    started = VARIANT_TRUE;
    EXPECT_EQ(control->get_StartDevice(&started), S_OK);
    EXPECT_EQ(started, VARIANT_FALSE);
    EXPECT_EQ(watcher.text(), L"指令無效，請勿重複執行啟動指令!!");
  }
}

TEST(Host, ACallArrivesInOrderWithTheLineReadableInside) {
  // The simulator plays the call once it sees this code: start-up is over by
  // then, and a frame that came in the middle of its questions would be
  // taken for noise around an answer.
  ASSERT_TRUE(WriteCode(control.get(), 1, L"CALL"));
  ASSERT_TRUE(PumpUntil([] { return sink->events.size() >= 5; }, 15000)) << sink->events.size();
  ExpectEvents(sink->events, {{2, 1, L"0911222333"}, {2, 2, L"1"}, {2, 41, L""}, {2, 3, L""}, {2, 40, L""}});
  ASSERT_EQ(sink->events.size(), 5u);
  EXPECT_EQ(sink->events[4].inside.callerId, L"0911222333");  // still readable during 40
  BSTR caller = nullptr;
  control->get_GetCallerID(2, &caller);
  EXPECT_EQ(caller, nullptr);  // cleared after it
  EXPECT_FALSE(sink->malformed);
}

// Every member through the function table, through IDispatch by DISPID
// (property get, no name lookup) and by name: the three agree.
TEST(Host, FunctionTableAndDispatchAgree) {
  Ptr<IDispatch> dispatch;
  ASSERT_EQ(control->QueryInterface(IID_IDispatch, dispatch.putVoid()), S_OK);
  auto invoke = [&](DISPID id, std::vector<VARIANT> args, VARIANT* result) {
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VariantInit(result);
    return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params, result, nullptr, nullptr);
  };
  auto byName = [&](const wchar_t* name) {
    DISPID id = -1;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name;
    return id;
  };
  auto i4 = [](LONG v) {
    VARIANT x;
    x.vt = VT_I4;
    x.lVal = v;
    return x;
  };
  struct Member {
    const wchar_t* name;
    DISPID id;
    std::function<VARIANT(LONG)> table;  // result through the function table for argument a
    int args;                            // how many long arguments
  };
  auto longOf = [&](HRESULT (STDMETHODCALLTYPE Inorvanetelo::*f)(LONG, LONG*)) {
    return [&, f](LONG a) {
      LONG v = 0;
      EXPECT_EQ((control.get()->*f)(a, &v), S_OK);
      VARIANT x;
      x.vt = VT_I4;
      x.lVal = v;
      return x;
    };
  };
  auto boolOf = [&](HRESULT (STDMETHODCALLTYPE Inorvanetelo::*f)(LONG, VARIANT_BOOL*)) {
    return [&, f](LONG a) {
      VARIANT_BOOL v = 0;
      EXPECT_EQ((control.get()->*f)(a, &v), S_OK);
      VARIANT x;
      x.vt = VT_BOOL;
      x.boolVal = v;
      return x;
    };
  };
  auto textOf = [&](HRESULT (STDMETHODCALLTYPE Inorvanetelo::*f)(LONG, BSTR*)) {
    return [&, f](LONG a) {
      BSTR v = nullptr;
      EXPECT_EQ((control.get()->*f)(a, &v), S_OK);
      VARIANT x;
      x.vt = VT_BSTR;
      x.bstrVal = v;
      return x;
    };
  };
  const std::vector<Member> members = {
      {L"GetDeviceSerialNo", dispid::GetDeviceSerialNo, textOf(&Inorvanetelo::get_GetDeviceSerialNo), 1},
      {L"GetLineOfDevice", dispid::GetLineOfDevice, longOf(&Inorvanetelo::get_GetLineOfDevice), 1},
      {L"IsRing", dispid::IsRing, boolOf(&Inorvanetelo::get_IsRing), 1},
      {L"IsPickup", dispid::IsPickup, boolOf(&Inorvanetelo::get_IsPickup), 1},
      {L"GetRingCount", dispid::GetRingCount, longOf(&Inorvanetelo::get_GetRingCount), 1},
      {L"GetCallerID", dispid::GetCallerID, textOf(&Inorvanetelo::get_GetCallerID), 1},
      {L"GetDialDigit", dispid::GetDialDigit, textOf(&Inorvanetelo::get_GetDialDigit), 1},
      {L"GetDTMFs", dispid::GetDTMFs, textOf(&Inorvanetelo::get_GetDTMFs), 1},
      {L"ClearDTMFs", dispid::ClearDTMFs, boolOf(&Inorvanetelo::get_ClearDTMFs), 1},
      {L"GetTalkTime", dispid::GetTalkTime, longOf(&Inorvanetelo::get_GetTalkTime), 1},
      {L"GetDirection", dispid::GetDirection, longOf(&Inorvanetelo::get_GetDirection), 1},
      {L"GetLastCallerID", dispid::GetLastCallerID, textOf(&Inorvanetelo::get_GetLastCallerID), 1},
      {L"GetLastDialDigit", dispid::GetLastDialDigit, textOf(&Inorvanetelo::get_GetLastDialDigit), 1},
      {L"GetLastDTMFs", dispid::GetLastDTMFs, textOf(&Inorvanetelo::get_GetLastDTMFs), 1},
      {L"GetLastTalkTime", dispid::GetLastTalkTime, longOf(&Inorvanetelo::get_GetLastTalkTime), 1},
      {L"GetLastDirection", dispid::GetLastDirection, longOf(&Inorvanetelo::get_GetLastDirection), 1},
      {L"ReadPrivateCode", dispid::ReadPrivateCode, textOf(&Inorvanetelo::get_ReadPrivateCode), 1},
      {L"GetFirmwareVersion", dispid::GetFirmwareVersion, textOf(&Inorvanetelo::get_GetFirmwareVersion), 1},
      {L"GetDeviceCount", dispid::GetDeviceCount,
       [&](LONG) {
         LONG v = 0;
         control->get_GetDeviceCount(&v);
         return i4(v);
       },
       0},
      {L"GetLineCount", dispid::GetLineCount,
       [&](LONG) {
         LONG v = 0;
         control->get_GetLineCount(&v);
         return i4(v);
       },
       0},
  };
  for (const Member& m : members) {
    EXPECT_EQ(byName(m.name), m.id) << m.name;
    for (LONG a : {-1, 0, 1, 2, 5, 6, 7}) {
      VARIANT table = m.table(a);
      VARIANT viaId, viaName;
      std::vector<VARIANT> args;
      if (m.args == 1) args.push_back(i4(a));
      ASSERT_EQ(invoke(m.id, args, &viaId), S_OK) << m.name << " " << a;
      ASSERT_EQ(invoke(byName(m.name), args, &viaName), S_OK) << m.name;
      EXPECT_EQ(VarCmp(&table, &viaId, 0, 0), VARCMP_EQ) << m.name << "(" << a << ")";
      EXPECT_EQ(VarCmp(&table, &viaName, 0, 0), VARCMP_EQ) << m.name << "(" << a << ")";
      VariantClear(&table);
      VariantClear(&viaId);
      VariantClear(&viaName);
    }
  }
  // Known values, so that agreement is not agreement on nothing.
  VARIANT serial;
  ASSERT_EQ(invoke(dispid::GetDeviceSerialNo, {i4(2)}, &serial), S_OK);
  ASSERT_EQ(serial.vt, VT_BSTR);
  EXPECT_EQ(Str(serial.bstrVal), L"HOST-B");
  VariantClear(&serial);
  VARIANT last;
  ASSERT_EQ(invoke(dispid::GetLastCallerID, {i4(2)}, &last), S_OK);
  ASSERT_EQ(last.vt, VT_BSTR);
  EXPECT_EQ(Str(last.bstrVal), L"0911222333");
  VariantClear(&last);
  // Actions with arguments out of range: the default, and nothing happens.
  // An empty result would read as false too: the type says the control
  // answered.
  VARIANT swapped;
  ASSERT_EQ(invoke(dispid::SwapDevice, {i4(0), i4(1)}, &swapped), S_OK);
  EXPECT_EQ(swapped.vt, VT_BOOL);
  EXPECT_EQ(swapped.boolVal, VARIANT_FALSE);
  VARIANT written;
  VARIANT code;
  code.vt = VT_BSTR;
  code.bstrVal = SysAllocString(L"12345678901234567");  // 17 characters
  ASSERT_EQ(invoke(dispid::WritePrivateCode, {i4(1), code}, &written), S_OK);
  EXPECT_EQ(written.vt, VT_BOOL);
  EXPECT_EQ(written.boolVal, VARIANT_FALSE);
  SysFreeString(code.bstrVal);
}

TEST(Host, AFailingHandlerDoesNotStopLaterEvents) {
  sink->fail = true;
  sink->events.clear();
  // The simulator answers this code with its private-code frame and then
  // plays a missed call on device 2 line 1 (line 5).
  ASSERT_TRUE(WriteCode(control.get(), 2, L"GO"));
  ASSERT_TRUE(PumpUntil([] { return sink->events.size() >= 3; }, 10000)) << sink->events.size();
  ExpectEvents(sink->events, {{5, 1, L"0944555666"}, {5, 2, L"1"}, {5, 3, L""}});
  sink->fail = false;
}

TEST(Host, TwoObjectsShareTheDevicesAndTheLastSinkHearsEverything) {
  Ptr<Inorvanetelo> second;
  ASSERT_EQ(CoCreateInstance(CLSID_TELO, nullptr, CLSCTX_INPROC_SERVER, IID_Inorvanetelo, second.putVoid()), S_OK);
  LONG lines = 0;
  second->get_GetLineCount(&lines);
  EXPECT_EQ(lines, 6);
  BSTR serial = nullptr;
  second->get_GetDeviceSerialNo(1, &serial);
  EXPECT_EQ(Str(serial), L"HOST-A");
  SysFreeString(serial);
  Sink later(second.get());
  DWORD laterCookie = 0;
  ASSERT_EQ(Connect(second.get(), &later, &laterCookie), S_OK);
  sink->events.clear();
  // The simulator rings device 2 line 2 (line 6) when it sees this code, and
  // goes on only when it sees the next one.
  ASSERT_TRUE(WriteCode(second.get(), 2, L"RING"));
  ASSERT_TRUE(PumpUntil([&] { return !later.events.empty(); }, 10000));
  ExpectEvents(later.events, {{6, 2, L"1"}});
  EXPECT_TRUE(sink->events.empty());
  // The first connection going away leaves the last one in place.
  Ptr<IConnectionPointContainer> container;
  control->QueryInterface(IID_IConnectionPointContainer, container.putVoid());
  Ptr<IConnectionPoint> point;
  container->FindConnectionPoint(DIID_InorvaneteloEvents, point.put());
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  ASSERT_TRUE(WriteCode(second.get(), 2, L"N"));
  ASSERT_TRUE(PumpUntil([&] { return later.events.size() >= 3; }, 10000)) << later.events.size();
  ExpectEvents(later.events, {{6, 2, L"1"}, {6, 2, L"2"}, {6, 3, L""}});
  EXPECT_TRUE(sink->events.empty());
  Ptr<IConnectionPointContainer> secondContainer;
  second->QueryInterface(IID_IConnectionPointContainer, secondContainer.putVoid());
  Ptr<IConnectionPoint> secondPoint;
  secondContainer->FindConnectionPoint(DIID_InorvaneteloEvents, secondPoint.put());
  EXPECT_EQ(secondPoint->Unadvise(laterCookie), S_OK);
}

TEST(Host, AFailedWriteIsAnErrorWithErrorInformation) {
  // The simulator unplugs both devices once it has seen the code "U". No
  // message is handled until both writes below have been tried, so the
  // control has not yet heard from its readers that the ports failed: each
  // write is the first to find its port gone, and fails.
  ASSERT_NE(std::getenv("TELO_SIM_LOG"), nullptr) << "the driver names the simulator's log";
  ASSERT_TRUE(WriteCode(control.get(), 1, L"U"));
  SimulatorLog log;
  ASSERT_TRUE(WaitWithoutPumping([&] { return log.Has("unplug 2"); }, 15000)) << "the simulator did not unplug";
  VARIANT_BOOL ok = VARIANT_TRUE;
  BSTR code = SysAllocString(L"x");
  const HRESULT hr = control->get_WritePrivateCode(1, code, &ok);
  SysFreeString(code);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(ok, VARIANT_FALSE);
  Ptr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  BSTR source = nullptr, description = nullptr;
  info->GetSource(&source);
  info->GetDescription(&description);
  EXPECT_EQ(Str(source), L"norvanetelo.TELO");
  EXPECT_FALSE(Str(description).empty());
  SysFreeString(source);
  SysFreeString(description);
  // Through IDispatch the same failure is an exception with that source.
  Ptr<IDispatch> dispatch;
  control->QueryInterface(IID_IDispatch, dispatch.putVoid());
  VARIANT args[2];
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(L"y");
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  args[1].lVal = 2;  // device 1 is known lost now
  EXPECT_EQ(dispatch->Invoke(dispid::WritePrivateCode, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, &exception,
                             nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(Str(exception.bstrSource), L"norvanetelo.TELO");
  EXPECT_TRUE(FAILED(exception.scode));
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(args[0].bstrVal);
  // Known lost now, a device refuses a code as an absent one does: false,
  // and no error.
  EXPECT_FALSE(WriteCode(control.get(), 1, L"x"));
  ok = VARIANT_TRUE;
  code = SysAllocString(L"x");
  EXPECT_EQ(control->get_WritePrivateCode(2, code, &ok), S_OK);
  SysFreeString(code);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST(Host, PortsStayOpenWithoutObjectsUntilStopped) {
  VARIANT_BOOL stopped = VARIANT_FALSE;
  control.reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // no object, but the ports are open
  Ptr<Inorvanetelo> again;
  ASSERT_EQ(CoCreateInstance(CLSID_TELO, nullptr, CLSCTX_INPROC_SERVER, IID_Inorvanetelo, again.putVoid()), S_OK);
  LONG devices = 0;
  again->get_GetDeviceCount(&devices);
  EXPECT_EQ(devices, 2);
  ASSERT_EQ(again->get_StopDevice(&stopped), S_OK);
  EXPECT_EQ(stopped, VARIANT_TRUE);
  again.reset();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int result = RUN_ALL_TESTS();
  control.reset();
  CoUninitialize();
  return result;
}
