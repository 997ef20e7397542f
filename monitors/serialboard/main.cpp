// SerialBoard: one device read straight from its serial port, one row per
// line, without the control or the device library.
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "input_box.h"
#include "listview_board.h"
#include "port_readers.h"
#include "serial_port.h"
#include "serialboard_session.h"
#include "text_conversion.h"

namespace {

using telo::monitors::ListViewBoard;
using telo::monitors::ToUtf8;
using telo::monitors::ToWide;
namespace sb = telo::monitors::serialboard;

// The form's layout in twips, as it was designed.
constexpr int kClientWidth = 6315, kClientHeight = 2010;
constexpr RECT kListView1 = {90, 90, 90 + 6105, 90 + 1410};
constexpr RECT kLabel1 = {90, 1650, 90 + 6105, 1650 + 195};
constexpr int kListView1Id = 1, kLabel1Id = 2;

// The form's one port, heard through the runtime's port readers: what it
// receives reaches the control on the form's thread.
class ReaderHearing final : public sb::PortHearing, private telo::runtime::PortReaders::Listener {
 public:
  void Hear(telo::Port& port, Arrived arrived) override {
    arrived_ = std::move(arrived);
    // The form makes only serial ports.
    readers_.Hear(kPosition, static_cast<telo::win32::SerialPort&>(port));
  }
  void StopHearing() override {
    readers_.StopAll();
    arrived_ = nullptr;
  }

 private:
  static constexpr int32_t kPosition = 1;
  void OnReceived(int32_t, std::string_view chars) override {
    if (arrived_) arrived_(chars);
  }
  // Nothing more will arrive; an unplugged device shows no message.
  void OnFailed(int32_t) override {}

  telo::runtime::PortReaders readers_{*this};
  Arrived arrived_;
};

struct Form {
  HWND window = nullptr;
  HWND list = nullptr;
  HWND label = nullptr;
  HFONT font = nullptr;
  std::unique_ptr<ListViewBoard> board;
  ReaderHearing hearing;  // outlives the session's control
  std::unique_ptr<sb::SerialBoardSession> session;
};

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// 1440 twips to the inch: 15 twips per pixel at 96 dpi.
int Pixels(int twips) { return MulDiv(twips, ScreenDpi(), 1440); }

HWND Child(HWND parent, const wchar_t* windowClass, DWORD style, const RECT& twips, int id) {
  return CreateWindowExW(0, windowClass, L"", WS_CHILD | WS_VISIBLE | style, Pixels(twips.left), Pixels(twips.top),
                         Pixels(twips.right - twips.left), Pixels(twips.bottom - twips.top), parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// The forms' Traditional Chinese default face; where it is missing the font
// mapper picks another face of the same character set.
HFONT FormFont() {
  return CreateFontW(-MulDiv(9, ScreenDpi(), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, CHINESEBIG5_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     L"新細明體");
}

void ErrorBox(const std::string& utf8) {
  MessageBoxW(nullptr, ToWide(utf8).c_str(), ToWide(sb::kTitle).c_str(), MB_OK | MB_ICONERROR);
}

void CreateControls(Form& f) {
  f.font = FormFont();
  f.list = telo::monitors::CreateReportListView(f.window, kListView1Id, Pixels(kListView1.left),
                                                Pixels(kListView1.top), Pixels(kListView1.right - kListView1.left),
                                                Pixels(kListView1.bottom - kListView1.top));
  f.label = Child(f.window, L"STATIC", SS_LEFT | SS_NOPREFIX, kLabel1, kLabel1Id);
  for (HWND control : {f.list, f.label}) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(f.font), FALSE);
  SetWindowTextW(f.label, ToWide(sb::kSerialLabel).c_str());

  f.board = std::make_unique<ListViewBoard>(f.list);
  for (int k = 0; k < sb::kColumnCount; ++k)
    f.board->AddColumn(telo::monitors::kEventBoardHeaders[k], sb::kColumnWidths[k]);
  f.session = std::make_unique<sb::SerialBoardSession>(
      *f.board, [&f](const std::string& text) { SetWindowTextW(f.label, ToWide(text).c_str()); },
      [](std::string_view device) { return ToUtf8(telo::win32::FromAnsi(device)); },
      [](const std::string& name) { return std::make_unique<telo::win32::SerialPort>(name); }, f.hearing,
      &ErrorBox);
}

// The form's Load: it runs before the form is shown, so the prompt and its
// messages come first, on their own.
void Load(Form& f) {
  const std::wstring answer = sb::InputBox(nullptr, ToWide(sb::kPortPrompt), ToWide(sb::kTitle));
  f.session->Start(ToUtf8(answer));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"SerialBoardForm";
  if (RegisterClassExW(&wc) == 0) return 1;

  const DWORD style = WS_OVERLAPPEDWINDOW;
  RECT frame = {0, 0, Pixels(kClientWidth), Pixels(kClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  Form form;
  form.window = CreateWindowExW(0, wc.lpszClassName, L"Form1", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (form.window == nullptr) return 1;
  CreateControls(form);
  Load(form);
  ShowWindow(form.window, show);
  UpdateWindow(form.window);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Closing the port joins its reader thread before the program ends.
  form.session.reset();
  form.board.reset();
  if (form.font != nullptr) DeleteObject(form.font);
  return static_cast<int>(msg.wParam);
}
