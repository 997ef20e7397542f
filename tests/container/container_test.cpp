// The control in a real ActiveX container: the "AtlAxWin" host window of
// atl.dll, created with the ProgID as its text inside a top-level window.
// The driver registers the control in a private prefix and gives us a
// private X server. The tests run in order on one hosted control.
//
// When TELO_SHOT_REQUEST and TELO_SHOT_DONE are set, the last test writes
// the first file and keeps the window up (pumping messages) until the
// driver has taken its screenshot and written the second, or 15 s.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "comkit/ptr.h"

namespace {

using telo::comkit::Ptr;

constexpr int kControlPixels = 26;
constexpr int kIconPixels = 22;
constexpr COLORREF kBackground = RGB(255, 255, 255);

using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);

HMODULE atl = nullptr;
AtlAxGetControlFn atlAxGetControl = nullptr;
HWND frame = nullptr;  // the top-level window
HWND host = nullptr;   // the AtlAxWin window inside it
Ptr<IUnknown> control;

// Lets the container and the control handle everything the last call
// queued: a marker posted behind it comes back only after those messages,
// and paint requests come only once the queue is empty. False when the queue
// does not drain within the limit.
bool Settle(DWORD limitMs = 5000) {
  constexpr UINT kMarker = WM_APP + 7;
  if (!PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0)) return false;
  bool markerBack = false;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < limitMs) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (markerBack) return true;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == kMarker) {
      markerBack = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return false;
}

SIZE WindowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The control's window, found as the container sees it: a child of the
// host window with the caption "TELO".
HWND ControlWindow() { return FindWindowExW(host, nullptr, nullptr, L"TELO"); }

LONG HimetricOf(int pixels, int axis) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, axis);
  ReleaseDC(nullptr, screen);
  return MulDiv(pixels, 2540, dpi);
}

// A 26 x 26 white 32-bit DIB selected into a memory DC.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  DWORD* bits = nullptr;
  int width, height;
  Canvas(int w, int h) : width(w), height(h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, w, h};
    HBRUSH white = CreateSolidBrush(kBackground);
    FillRect(dc, &all, white);
    DeleteObject(white);
    GdiFlush();
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  bool IsBackground(int x, int y) const { return (bits[y * width + x] & 0xFFFFFF) == 0xFFFFFF; }
  int Painted(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += IsBackground(x, y) ? 0 : 1;
    return n;
  }
};

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(S_OK, OleInitialize(nullptr));
    atl = LoadLibraryW(L"atl.dll");
    ASSERT_NE(nullptr, atl) << "atl.dll not found";
    auto init = reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
    atlAxGetControl =
        reinterpret_cast<AtlAxGetControlFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
    ASSERT_NE(nullptr, init);
    ASSERT_NE(nullptr, atlAxGetControl);
    ASSERT_TRUE(init());

    WNDCLASSW wc{};
    wc.lpfnWndProc = &FrameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"ContainerTestFrame";
    ASSERT_NE(0, RegisterClassW(&wc));
    frame = CreateWindowExW(0, wc.lpszClassName, L"container test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                            40, 40, 480, 360, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(nullptr, frame);
    // The host window creates, sites and activates the control named by its
    // text while it is being created.
    host = CreateWindowExW(0, L"AtlAxWin", L"norvanetelo.TELO", WS_CHILD | WS_VISIBLE, 20, 20, 120, 90, frame, nullptr,
                           wc.hInstance, nullptr);
    ASSERT_NE(nullptr, host) << "AtlAxWin window not created: " << GetLastError();
    // The host class erases nothing: give it a background so that the area
    // a moved control leaves behind does not keep a stale icon on screen.
    SetClassLongPtrW(host, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(WHITE_BRUSH)));
    ASSERT_TRUE(Settle());
  }
  void TearDown() override {
    control.reset();
    // Destroying the host window deactivates and releases the control.
    if (frame != nullptr) DestroyWindow(frame);
    Settle();
    OleUninitialize();
  }
};

TEST(Container, HostsTheControlAndActivatesItInPlace) {
  ASSERT_EQ(S_OK, atlAxGetControl(host, control.put()));
  ASSERT_TRUE(control);
  HWND window = ControlWindow();
  ASSERT_NE(nullptr, window) << "no child window \"TELO\" under the host window";
  EXPECT_EQ(host, GetParent(window));
  EXPECT_TRUE(IsWindowVisible(window));

  Ptr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(S_OK, control->QueryInterface(IID_IOleInPlaceObject, inPlace.putVoid()));
  HWND reported = nullptr;
  ASSERT_EQ(S_OK, inPlace->GetWindow(&reported));
  EXPECT_EQ(window, reported);

  const SIZE size = WindowSize(window);
  EXPECT_EQ(kControlPixels, size.cx);
  EXPECT_EQ(kControlPixels, size.cy);
}

TEST(Container, KeepsItsSizeWhenTheContainerResizesIt) {
  ASSERT_TRUE(control);
  HWND window = ControlWindow();
  ASSERT_NE(nullptr, window);

  // The host passes its new client area on to the control.
  ASSERT_TRUE(MoveWindow(host, 10, 10, 300, 200, TRUE));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(300, WindowSize(host).cx);
  EXPECT_EQ(kControlPixels, WindowSize(window).cx);
  EXPECT_EQ(kControlPixels, WindowSize(window).cy);

  ASSERT_TRUE(SetWindowPos(host, nullptr, 0, 0, 400, 280, SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kControlPixels, WindowSize(window).cx);
  EXPECT_EQ(kControlPixels, WindowSize(window).cy);

  Ptr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(S_OK, control->QueryInterface(IID_IOleInPlaceObject, inPlace.putVoid()));
  const RECT big{5, 7, 305, 207};
  ASSERT_EQ(S_OK, inPlace->SetObjectRects(&big, &big));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kControlPixels, WindowSize(window).cx);
  EXPECT_EQ(kControlPixels, WindowSize(window).cy);
  // The position the container asks for is taken; only the size is not.
  POINT corner{0, 0};
  MapWindowPoints(window, host, &corner, 1);
  EXPECT_EQ(5, corner.x);
  EXPECT_EQ(7, corner.y);

  // A size forced on the window itself does not stick either.
  SetWindowPos(window, nullptr, 0, 0, 90, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kControlPixels, WindowSize(window).cx);
  EXPECT_EQ(kControlPixels, WindowSize(window).cy);
}

TEST(Container, ReportsTheStatusAndExtentOfAnInvisibleControl) {
  ASSERT_TRUE(control);
  Ptr<IOleObject> object;
  ASSERT_EQ(S_OK, control->QueryInterface(IID_IOleObject, object.putVoid()));
  DWORD status = 0;
  ASSERT_EQ(S_OK, object->GetMiscStatus(DVASPECT_CONTENT, &status));
  EXPECT_EQ(0x20591u, status);

  SIZEL extent{};
  ASSERT_EQ(S_OK, object->GetExtent(DVASPECT_CONTENT, &extent));
  EXPECT_EQ(HimetricOf(kControlPixels, LOGPIXELSX), extent.cx);
  EXPECT_EQ(HimetricOf(kControlPixels, LOGPIXELSY), extent.cy);
  // A container that asks for another extent still gets 26 pixels back.
  SIZEL asked{10000, 5000};
  EXPECT_EQ(S_OK, object->SetExtent(DVASPECT_CONTENT, &asked));
  extent = SIZEL{};
  ASSERT_EQ(S_OK, object->GetExtent(DVASPECT_CONTENT, &extent));
  EXPECT_EQ(HimetricOf(kControlPixels, LOGPIXELSX), extent.cx);
  EXPECT_EQ(HimetricOf(kControlPixels, LOGPIXELSY), extent.cy);
}

TEST(Container, DrawsItsIconCentredThroughIViewObject) {
  ASSERT_TRUE(control);
  Ptr<IViewObject> view;
  ASSERT_EQ(S_OK, control->QueryInterface(IID_IViewObject, view.putVoid()));
  Canvas canvas(kControlPixels, kControlPixels);
  const RECTL bounds{0, 0, kControlPixels, kControlPixels};
  ASSERT_EQ(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0));
  GdiFlush();
  const int margin = (kControlPixels - kIconPixels) / 2;
  const int inside = canvas.Painted(margin, margin, margin + kIconPixels, margin + kIconPixels);
  EXPECT_GT(inside, kIconPixels * kIconPixels / 10) << "the icon left the middle almost empty";
  // Centred: the border around the 22 x 22 picture stays untouched.
  const int all = canvas.Painted(0, 0, kControlPixels, kControlPixels);
  EXPECT_EQ(inside, all) << "pixels painted outside the centred icon";
  // Transparent: the picture's background colour is not painted.
  EXPECT_LT(inside, kIconPixels * kIconPixels);
}

TEST(Container, ShowsItsIconOnScreen) {
  HWND window = ControlWindow();
  ASSERT_NE(nullptr, window);
  RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ASSERT_TRUE(Settle());
  // What the control's own painting put into its window.
  Canvas canvas(kControlPixels, kControlPixels);
  HDC dc = GetDC(window);
  ASSERT_TRUE(BitBlt(canvas.dc, 0, 0, kControlPixels, kControlPixels, dc, 0, 0, SRCCOPY));
  ReleaseDC(window, dc);
  GdiFlush();
  const int margin = (kControlPixels - kIconPixels) / 2;
  EXPECT_GT(canvas.Painted(margin, margin, margin + kIconPixels, margin + kIconPixels), kIconPixels * kIconPixels / 10);

  const char* request = std::getenv("TELO_SHOT_REQUEST");
  const char* done = std::getenv("TELO_SHOT_DONE");
  if (request == nullptr || done == nullptr) return;
  HANDLE file = CreateFileA(request, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  const DWORD start = GetTickCount();
  while (GetFileAttributesA(done) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 15000) {
    // Keeps painting while the driver takes its picture.
    Settle(50);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}
