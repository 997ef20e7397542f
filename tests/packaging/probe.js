// Run by the install test with the script host of one bitness: creates the
// installed control by its ProgID (so through that view's registration),
// starts the simulated devices and prints what it finds, one item a line.
// (A script error ends cscript with 0 and prints nothing here, so the test
// holds the whole output against what it expects.)
var control = new ActiveXObject("norvanetelo.TELO");
var out = [];
out.push("start " + control.StartDevice);
out.push("devices " + control.GetDeviceCount);
out.push("lines " + control.GetLineCount);
out.push("serial " + control.GetDeviceSerialNo(1) + " " + control.GetDeviceSerialNo(2));
out.push("stop " + control.StopDevice);
WScript.Echo(out.join("\n"));
