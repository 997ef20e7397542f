// SerialBoard: one device read straight from its serial port, one row per
// line, without the control or the device library.
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "form_window.h"
#include "input_box.h"
#include "listview_board.h"
#include "port_readers.h"
#include "serial_port.h"
#include "serialboard_session.h"
#include "text.h"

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

// The form was designed in twips: 1440 to the inch, 15 to a pixel at 96 dpi.
int Pixels(int twips) { return MulDiv(twips, telo::monitors::ScreenDpi(LOGPIXELSX), 1440); }

telo::monitors::LayoutBox Pixels(const RECT& twips) {
  return {Pixels(twips.left), Pixels(twips.top), Pixels(twips.right - twips.left), Pixels(twips.bottom - twips.top)};
}

void ErrorBox(const std::string& utf8) {
  MessageBoxW(nullptr, ToWide(utf8).c_str(), ToWide(sb::kTitle).c_str(), MB_OK | MB_ICONERROR);
}

void CreateControls(Form& f) {
  // 9 points.
  f.font = telo::monitors::CreateFormFont(-MulDiv(9, telo::monitors::ScreenDpi(LOGPIXELSX), 72));
  f.list = telo::monitors::CreateReportListView(f.window, kListView1Id, Pixels(kListView1));
  f.label = telo::monitors::CreateChild(f.window, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, Pixels(kLabel1), kLabel1Id);
  for (HWND control : {f.list, f.label}) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(f.font), FALSE);
  SetWindowTextW(f.label, ToWide(sb::kSerialLabel).c_str());

  f.board = std::make_unique<ListViewBoard>(f.list);
  for (int k = 0; k < sb::kColumnCount; ++k)
    f.board->AddColumn(telo::monitors::kEventBoardHeaders[k], sb::kColumnWidths[k]);
  f.session = std::make_unique<sb::SerialBoardSession>(
      *f.board, [&f](const std::string& text) { SetWindowTextW(f.label, ToWide(text).c_str()); },
      [](std::string_view device) { return telo::monitors::AnsiToUtf8(device); },
      [](const std::string& name) { return std::make_unique<telo::win32::SerialPort>(name); }, f.hearing, &ErrorBox);
}

// The form's Load: it runs before the form is shown, so the prompt and its
// messages come first, on their own.
void Load(Form& f) {
  const std::wstring answer = sb::InputBox(nullptr, ToWide(sb::kPortPrompt), ToWide(sb::kTitle));
  f.session->Start(ToUtf8(answer));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return telo::monitors::EndFormMessage(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);

  Form form;
  // Where the system puts a new window.
  form.window = telo::monitors::CreateForm(instance, L"SerialBoardForm", &WindowProc, L"Form1", Pixels(kClientWidth),
                                           Pixels(kClientHeight), telo::monitors::FormSize::kClient,
                                           telo::monitors::FormPlace::kSystemDefault);
  if (form.window == nullptr) return 1;
  CreateControls(form);
  Load(form);
  ShowWindow(form.window, show);
  UpdateWindow(form.window);

  const int code = telo::monitors::RunMessageLoop();
  // Closing the port joins its reader thread before the program ends.
  form.session.reset();
  form.board.reset();
  if (form.font != nullptr) DeleteObject(form.font);
  return code;
}
