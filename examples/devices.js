// devices.js - the caller-ID control from JScript: start the line monitors,
// list what was found, and try the device administration properties.
//
// Before the first run, register the control once, from a command prompt
// opened with "Run as administrator", in the folder holding the file:
//
//     regsvr32 norvanetelo.ocx
//
// A 32-bit control needs the 32-bit script host: on 64-bit Windows run
//
//     %SystemRoot%\SysWOW64\cscript.exe //nologo devices.js
//
// (with a 64-bit build of the control, the plain "cscript" is the right one).
// Plug the devices in first. Run it with cscript, not wscript: every
// WScript.Echo would otherwise be a message box to click away.
//
// Every property of the control is read-only, and reading an action
// property (StartDevice, StopDevice, SwapDevice, ClearDTMFs,
// WritePrivateCode) performs the action and gives true or false. Properties
// that take arguments are read like methods: ctl.GetDeviceSerialNo(1).
//
// Optional arguments, name=value each:
//   writecode=D:TEXT  write TEXT (1 to 16 characters) as the user code of
//                     device D. Not done by default: it changes the device.
//   devices=N  lines=N  serialD=TEXT  firmwareD=TEXT  codeD=TEXT  linesD=N
//                     what to expect (D is a device number); the script
//                     stops with an error code when the device says
//                     otherwise. Useful for checking a set-up.
//
// Exit code 0 when everything went as expected; otherwise the number of the
// check that failed (see the calls to check below), 1 for an error raised by
// the control, 2 when the control is not registered.

var args = {};
for (var a = 0; a < WScript.Arguments.length; a++) {
  var text = WScript.Arguments(a);
  var eq = text.indexOf("=");
  if (eq > 0) args[text.substring(0, eq).toLowerCase()] = text.substring(eq + 1);
}

// A failed check ends the script with its own exit code, so a batch file
// (or a test) can tell which one failed from %ERRORLEVEL%.
function Failure(code, message) {
  this.code = code;
  this.message = message;
}

function check(code, what, actual, expected) {
  if (actual !== expected)
    throw new Failure(code, what + ": got \"" + actual + "\", expected \"" + expected + "\"");
}

// Checks against an expectation given on the command line, if any.
function expect(code, name, actual) {
  if (args.hasOwnProperty(name)) check(code, name, String(actual), args[name]);
}

var ctl = null;
var started = false;
var exitCode = 0;

try {
  try {
    ctl = new ActiveXObject("norvanetelo.TELO");
  } catch (e) {
    throw new Failure(2, "cannot create norvanetelo.TELO (is it registered with regsvr32?): " + e.description);
  }

  // Finds the devices on the serial ports and opens them. It asks every
  // serial port of the computer at once and takes about a second. Read it
  // once per program: a second read while started is refused with a
  // message box.
  started = ctl.StartDevice;
  check(10, "StartDevice", started, true);

  var devices = ctl.GetDeviceCount;
  var lines = ctl.GetLineCount;   // all lines of all devices, numbered 1..lines
  WScript.Echo(devices + " device(s), " + lines + " line(s)");
  expect(11, "devices", devices);
  expect(12, "lines", lines);

  // Devices are numbered 1..devices in the order they answered. Serial
  // number, firmware version and user code were read from each device
  // during StartDevice.
  var before = [];
  for (var d = 1; d <= devices; d++) {
    var serial = ctl.GetDeviceSerialNo(d);
    var firmware = ctl.GetFirmwareVersion(d);
    var code = ctl.ReadPrivateCode(d);
    // Each line knows which device it belongs to.
    var own = [];
    for (var l = 1; l <= lines; l++)
      if (ctl.GetLineOfDevice(l) === d) own.push(l);
    WScript.Echo("device " + d + ": serial " + serial + ", firmware " + firmware +
                 ", user code \"" + code + "\", lines " + own.join(","));
    expect(20 + d, "serial" + d, serial);
    expect(30 + d, "firmware" + d, firmware);
    expect(40 + d, "code" + d, code);
    expect(50 + d, "lines" + d, own.length);
    before.push({ serial: serial, lines: own.length });
  }

  // The state of each line right now. The control takes in what the devices
  // send only while the program handles window messages; cscript does not
  // while a script runs, so see wait_for_call.vbs for watching calls.
  // --8<-- [start:lines]
  for (var l = 1; l <= lines; l++) {
    WScript.Echo("line " + l + ": ringing " + ctl.IsRing(l) + ", off hook " + ctl.IsPickup(l) +
                 ", caller \"" + ctl.GetCallerID(l) + "\", last caller \"" + ctl.GetLastCallerID(l) + "\"");
  }
  // --8<-- [end:lines]

  // A line or device number out of range is no error: the property gives
  // its default value.
  check(60, "GetCallerID(0)", ctl.GetCallerID(0), "");
  check(61, "GetCallerID(lines + 1)", ctl.GetCallerID(lines + 1), "");
  check(62, "GetDirection(0)", ctl.GetDirection(0), -1);
  check(63, "GetLineOfDevice(0)", ctl.GetLineOfDevice(0), -1);
  check(64, "GetRingCount(0)", ctl.GetRingCount(0), 0);
  check(65, "IsRing(0)", ctl.IsRing(0), false);
  check(66, "GetTalkTime(-1)", ctl.GetTalkTime(-1), 0);
  check(67, "GetDeviceSerialNo(devices + 1)", ctl.GetDeviceSerialNo(devices + 1), "");
  check(68, "GetFirmwareVersion(0)", ctl.GetFirmwareVersion(0), "");
  check(69, "SwapDevice(0, 1)", ctl.SwapDevice(0, 1), false);
  // Refused codes send nothing to the device.
  check(70, "WritePrivateCode(0, \"1234\")", ctl.WritePrivateCode(0, "1234"), false);
  check(71, "WritePrivateCode(1, 17 characters)", ctl.WritePrivateCode(1, "12345678901234567"), false);

  // Forgets the touch-tone digits of line 1 (current and last call).
  if (lines >= 1) {
    check(72, "ClearDTMFs(1)", ctl.ClearDTMFs(1), true);
    check(73, "GetDTMFs(1) after ClearDTMFs", ctl.GetDTMFs(1), "");
    check(74, "GetLastDTMFs(1) after ClearDTMFs", ctl.GetLastDTMFs(1), "");
  }
  check(75, "ClearDTMFs(0)", ctl.ClearDTMFs(0), false);

  // SwapDevice exchanges two device numbers, and with them their line
  // numbers: a program can put the devices in the order it wants. Swapped
  // here and back again, so the order stays as it was.
  if (devices >= 2) {
    check(80, "SwapDevice(1, 2)", ctl.SwapDevice(1, 2), true);
    check(81, "serial of device 1 after the swap", ctl.GetDeviceSerialNo(1), before[1].serial);
    check(82, "serial of device 2 after the swap", ctl.GetDeviceSerialNo(2), before[0].serial);
    // The former device 2 now owns the first lines.
    check(83, "device of line 1 after the swap", ctl.GetLineOfDevice(1), 1);
    check(84, "device of the first line after them", ctl.GetLineOfDevice(before[1].lines + 1), 2);
    check(85, "SwapDevice(2, 1)", ctl.SwapDevice(2, 1), true);
    check(86, "serial of device 1 after swapping back", ctl.GetDeviceSerialNo(1), before[0].serial);
    check(87, "device of line 1 after swapping back", ctl.GetLineOfDevice(1), before[0].lines > 0 ? 1 : -1);
  }

  // Writes a user code into a device (only when asked for on the command
  // line). The device confirms it afterwards; ReadPrivateCode shows the new
  // code once the program has handled that answer.
  if (args.hasOwnProperty("writecode")) {
    var colon = args.writecode.indexOf(":");
    var target = parseInt(args.writecode.substring(0, colon), 10);
    var newCode = args.writecode.substring(colon + 1);
    check(90, "WritePrivateCode(" + target + ", \"" + newCode + "\")", ctl.WritePrivateCode(target, newCode), true);
    WScript.Echo("user code of device " + target + " written");
  }

  // Closes the ports. The line records stay readable; the device count
  // goes back to 0 and StartDevice may be read again.
  started = false;
  check(95, "StopDevice", ctl.StopDevice, true);
  check(96, "GetDeviceCount after StopDevice", ctl.GetDeviceCount, 0);
  check(97, "GetLineCount after StopDevice", ctl.GetLineCount, lines);
  WScript.Echo("done");
} catch (e) {
  if (e instanceof Failure) {
    WScript.Echo("FAILED (" + e.code + ") " + e.message);
    exitCode = e.code;
  } else {
    // --8<-- [start:error]
    // An error raised by the control (a failed port write, for example).
    WScript.Echo("ERROR " + (e.number >>> 0).toString(16) + " " + e.description);
    exitCode = 1;
    // --8<-- [end:error]
  }
  if (started) {
    try { ctl.StopDevice; } catch (ignored) {}
  }
}
// An error that nobody catches ends cscript with exit code 0 on some
// systems: the outcome is always reported here instead.
WScript.Quit(exitCode);
