' wait_for_call.vbs - the caller-ID control from VBScript: start the line
' monitors, wait for a call on any line and show who is calling.
'
' Before the first run, register the control once, from a command prompt
' opened with "Run as administrator", in the folder holding the file:
'
'     regsvr32 norvanetelo.ocx
'
' A 32-bit control needs the 32-bit script host: on 64-bit Windows run
'
'     %SystemRoot%\SysWOW64\cscript.exe //nologo wait_for_call.vbs
'
' (with a 64-bit build of the control, the plain "cscript" is the right one).
' Plug the devices in first, run the script, then call one of the lines.
'
' Why the message box: the control hears from the devices through window
' messages of the program's thread, and cscript handles none while a script
' runs. A message box does, for as long as it is open, so the script asks
' you to press OK after the phone has rung, and then reads the caller ID.
' A program with a window of its own (a form with the control on it)
' receives the control's OnDeviceEvent instead and needs none of this.
'
' Optional arguments, name=value each:
'   tries=N           how many times to ask before giving up (default 5)
'   line=L  number=TEXT  serial1=TEXT
'                     what to expect; the script stops with an error code
'                     when the device says otherwise. Useful for checking
'                     a set-up.
'
' Exit code 0 when a call was seen and matched the expectations; otherwise
' the number of the check that failed, 1 for an error raised by the control,
' 2 when the control is not registered.

Option Explicit

Dim args, ctl, started
Set args = CreateObject("Scripting.Dictionary")
args.CompareMode = 1   ' names are not case sensitive
started = False

Dim i, text, eq
For i = 0 To WScript.Arguments.Count - 1
  text = WScript.Arguments(i)
  eq = InStr(text, "=")
  If eq > 1 Then args(Left(text, eq - 1)) = Mid(text, eq + 1)
Next

' Ends the script with the given exit code, closing the devices first.
Sub Finish(code, message)
  If message <> "" Then WScript.Echo message
  If started Then
    On Error Resume Next
    started = False
    Dim ignored : ignored = ctl.StopDevice
  End If
  WScript.Quit code
End Sub

Sub Check(code, what, actual, expected)
  If CStr(actual) <> CStr(expected) Then
    Finish code, "FAILED (" & code & ") " & what & ": got """ & actual & """, expected """ & expected & """"
  End If
End Sub

Function Arg(name, default)
  If args.Exists(name) Then Arg = args(name) Else Arg = default
End Function

Sub Main
  ' CreateObject finds the control by its ProgID in the registry.
  Set ctl = CreateObject("norvanetelo.TELO")

  ' Finds and opens the devices, asking every serial port at once: about
  ' a second. Read it once per program: a second read while started is
  ' refused with a message box.
  started = ctl.StartDevice
  Check 10, "StartDevice", started, True

  Dim lines, l
  lines = ctl.GetLineCount
  WScript.Echo ctl.GetDeviceCount & " device(s), " & lines & " line(s); first device " & ctl.GetDeviceSerialNo(1)
  If args.Exists("serial1") Then Check 11, "serial1", ctl.GetDeviceSerialNo(1), args("serial1")

  ' Ask until some line has a caller ID (the number arrives with the first
  ' ring or just before it, depending on the telephone company).
  Dim tries, found
  tries = CInt(Arg("tries", 5))
  found = 0
  ' --8<-- [start:wait]
  For i = 1 To tries
    MsgBox "Call one of the monitored lines now." & vbCrLf & _
                    "Press OK once the phone has rung.", vbOKOnly + vbInformation, "wait_for_call"
    For l = 1 To lines
      If ctl.GetCallerID(l) <> "" Then
        found = l
        Exit For
      End If
    Next
    If found > 0 Then Exit For
  Next
  ' --8<-- [end:wait]
  If found = 0 Then Finish 20, "No caller ID after " & tries & " tries."

  ' Lines are numbered across all devices; GetLineOfDevice tells which
  ' device the line belongs to. Direction: 1 incoming, 0 outgoing, -1 none.
  WScript.Echo "line " & found & " (device " & ctl.GetLineOfDevice(found) & "): caller " & _
               ctl.GetCallerID(found) & ", ringing " & ctl.IsRing(found) & ", rings " & _
               ctl.GetRingCount(found) & ", direction " & ctl.GetDirection(found)
  If args.Exists("line") Then Check 21, "line", found, args("line")
  If args.Exists("number") Then Check 22, "number", ctl.GetCallerID(found), args("number")
  Check 23, "direction of a call with a caller ID", ctl.GetDirection(found), 1
  Check 24, "device of the line", ctl.GetLineOfDevice(found) >= 1, True

  ' Closes the ports; the line records stay readable.
  Dim caller
  caller = ctl.GetCallerID(found)
  started = False
  Check 30, "StopDevice", ctl.StopDevice, True
  Check 31, "caller ID after StopDevice", ctl.GetCallerID(found), caller
End Sub

' An error that nobody handles ends cscript with exit code 0 on some
' systems: catch it here and report it.
On Error Resume Next
Main
If Err.Number <> 0 Then
  If Not IsObject(ctl) Then
    Finish 2, "Cannot create norvanetelo.TELO (is it registered with regsvr32?): " & Err.Description
  End If
  Finish 1, "ERROR " & Hex(Err.Number) & " " & Err.Description
End If
Finish 0, "done"
