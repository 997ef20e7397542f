// Times StartDevice through the real Windows serial ports: run under wine by
// startup_bench.sh with the simulator's devices and silent ports declared as
// COM ports. Prints the devices found and the seconds taken.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "administration.h"
#include "discovery.h"
#include "message_box.h"
#include "serial_port.h"
#include "startup.h"

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  telo::SteadyClock clock;
  telo::win32::SerialPortFactory factory;
  telo::win32::SystemPortDiscovery discovery;
  telo::win32::MessageBoxAlert alert;
  auto m = std::make_unique<telo::Module>(clock);
  m->portFactory = &factory;
  m->portDiscovery = &discovery;
  m->alert = &alert;
  const auto candidates = discovery.ListSerialCommPorts().size();
  const auto t0 = std::chrono::steady_clock::now();
  const bool started = telo::StartDevice(*m);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("StartDevice: %zu candidate ports, %d devices, %d lines, %.3f s\n", candidates,
              m->DeviceCount, m->TotalLines, seconds);
  const auto t1 = std::chrono::steady_clock::now();
  telo::StopDevice(*m);
  std::printf("StopDevice: %.3f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
  CoUninitialize();
  return started ? 0 : 1;
}
