; The kit's installer, made by scripts/release in two flavours:
;   FLAVOR=win32  a 32-bit installer for every Windows: the 32-bit kit, and on
;                 64-bit Windows the 64-bit control and library in x64\, each
;                 control registered in its own view;
;   FLAVOR=win64  a 64-bit installer of the 64-bit kit alone, for 64-bit
;                 Windows that runs no 32-bit program.
; Defines from the command line: VERSION (1.1.0), FLAVOR, FILES (the file
; lists that scripts/release writes from the staged kit), OUTFILE, and GUIDE
; (the guide's path in the kit) when the kit has one.
;
; Scopes: all users (administrator; Program Files; the control registered
; for the machine, regsvr32 /s) or just for me (no administrator needed;
; %LOCALAPPDATA%\Programs\norvanetelo; registered for the user alone,
; regsvr32 /s /n /i:user). Silent: /S, with /ALLUSERS or /CURRENTUSER and
; /D=folder. Exit code 0 only when everything, registrations included, is
; done.
;
; An installed kit of the same scope is replaced: its own uninstaller runs
; first (in place, silently), so that one set of files, one Add/Remove entry
; and registrations of the new files remain. Before anything changes, every
; file that would be replaced or removed must open for writing: a kit
; program or a host of the control that holds one is named, and the user may
; close it and retry; a silent run fails and leaves everything as it was.
;
; The line server as a Windows service (LineServer.exe --install-service) is
; an option of the all-users scope alone (a service needs an administrator),
; off unless /SERVICE asks for it or the replaced kit's folder holds the
; service's program. The installer for every Windows installs its 32-bit
; LineServer.exe there too: the server needs no 64-bit code. A service that
; runs the kit's program is stopped once every other file is free (a refused
; change starts it again), removed by the old kit's uninstaller, and
; installed again with the options its command line had. The uninstaller
; removes it, and its default log, before it deletes the files; it asks
; whether to delete the line server's call history (a silent run keeps it).

!ifndef VERSION | FLAVOR | FILES | OUTFILE
  !error "scripts/release defines VERSION, FLAVOR, FILES and OUTFILE"
!endif

Unicode true
!if ${FLAVOR} == win64
  Target amd64-unicode
!else if ${FLAVOR} == win32
  Target x86-unicode
!else
  !error "FLAVOR is win32 or win64"
!endif

!define PRODUCT "NORVANE LineWatch-USB"
!define PUBLISHER "NORVANE"
!define KEY "norvanetelo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${KEY}"
!define MENU_FOLDER "${PRODUCT}"
; The calls in a browser: the page the line server serves on this PC, at its
; default HTTP endpoint (the service's, or a console's started by hand).
!define CALLS_URL "http://127.0.0.1:8080/"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ManifestDPIAware true
ShowInstDetails show
; A file that cannot be written ends the installation: never a kit with a
; file of the old one left in it.
AllowSkipFiles off
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include nsDialogs.nsh
!include StrFunc.nsh
!include Sections.nsh
${UnStrStr}
!include "${FILES}"

Var Scope          ; all or user
Var IsAdmin        ; 1 when the account may install for all users
Var ScopeGiven     ; 1 when the command line chose the scope
Var DirGiven       ; 1 when /D= chose the folder
Var OldDir         ; the folder of an installed kit of this scope, or ""
Var CreatedFolder  ; the outermost folder above $INSTDIR that we made, or ""
Var Cancelled      ; 1 once the user cancelled a wait for a file in use
Var RadioAll
Var RadioUser
Var LogFile        ; /LOG=file, or ""
Var CreatedKeys    ; " CLSID Uninstall ...": shared keys the install made
Var SkipFile       ; a file the checks leave for later (the service's program)
Var ServiceGiven   ; 1 when /SERVICE asked for the service
Var ServiceWanted  ; 1 when the service option starts selected
Var ServiceProgram ; the program the installed service runs, or ""
Var ServiceArgs    ; the options on its command line, quoted, or ""
Var ServiceWasRunning ; 1 when the service ran before this run stopped it
Var Upgrade        ; uninstaller: 1 when an upgrade runs it (/UPGRADE)

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
Page custom ScopePage ScopePageLeave
!define MUI_PAGE_CUSTOMFUNCTION_PRE ComponentsPre
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Shows a line in the details and, with /LOG=file on the command line, adds
; it to that file: a silent run has no other way to say what it did.
!macro TELO_DEFINE_SAY PREFIX
Function ${PREFIX}Say
  Exch $R3
  Push $R4
  DetailPrint $R3
  ${If} $LogFile != ""
    ClearErrors
    FileOpen $R4 $LogFile a
    ${IfNot} ${Errors}
      FileSeek $R4 0 END
      FileWriteUTF16LE $R4 "$R3$\r$\n"
      FileClose $R4
    ${EndIf}
  ${EndIf}
  Pop $R4
  Pop $R3
FunctionEnd
!macroend
!macro TELO_SAY TEXT
  Push "${TEXT}"
  !ifdef __UNINSTALL__
    Call un.Say
  !else
    Call Say
  !endif
!macroend

; Ends the run before anything changed (from .onInit), with exit code 2.
!macro TELO_QUIT TEXT
  !insertmacro TELO_SAY "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; Ends the installation or removal with a message and exit code 2.
!macro TELO_FAIL TEXT
  !insertmacro TELO_SAY "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Abort
!macroend

; A file that opens for writing can be replaced or deleted. One that does
; not is held by a running program (Windows does not let a running program's
; or a loaded library's file be written): the user is told which file, and
; may close the program and retry. A silent run, or Cancel, sets $Cancelled.
!macro TELO_DEFINE_WAIT_FREE PREFIX
Function ${PREFIX}WaitUntilFree
  Exch $R1
  ${If} $Cancelled != 1
  ${AndIf} $R1 != $SkipFile
  ${AndIf} ${FileExists} $R1
    ${Do}
      ClearErrors
      FileOpen $R2 $R1 a
      ${IfNot} ${Errors}
        FileClose $R2
        ${Break}
      ${EndIf}
      !insertmacro TELO_SAY "In use: $R1"
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R1 is in use.$\r$\n$\r$\nClose the program that holds it (a monitor of the kit, or a program that uses the control or the device library), then choose Retry." /SD IDCANCEL IDRETRY`
        StrCpy $Cancelled 1
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  Pop $R1
FunctionEnd
!macroend

; --- The line server service ------------------------------------------------
!define SERVICE "LineServer"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"
!define SERVICE_EXE "LineServer.exe"

!macro TELO_DEFINE_SERVICE PREFIX
; $ServiceProgram and $ServiceArgs from the installed service's command line,
; as --install-service writes it: the program quoted, then --service and the
; options. Anything else is not the line server's: "" and "".
Function ${PREFIX}FindService
  Push $0
  Push $1
  Push $2
  StrCpy $ServiceProgram ""
  StrCpy $ServiceArgs ""
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $2 1
    ${Do}
      StrCpy $1 $0 1 $2
      ${If} $1 == ""
        ${Break}
      ${ElseIf} $1 == '"'
        IntOp $1 $2 - 1
        StrCpy $ServiceProgram $0 $1 1
        IntOp $2 $2 + 1
        StrCpy $1 $0 10 $2
        ${If} $1 == " --service"
          IntOp $2 $2 + 10
          StrCpy $ServiceArgs $0 "" $2
        ${Else}
          StrCpy $ServiceProgram ""
        ${EndIf}
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Stops ("stop") or starts ("start") the service and waits, at most 30 s,
; until the service manager says it has stopped or runs: $0 is 1 then, 0
; when it did not get there (or could not be opened). A stop sets
; $ServiceWasRunning.
Function ${PREFIX}ChangeService
  Exch $R1
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $0 0
  ; SC_MANAGER_CONNECT; SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r1'
  ${If} $1 != 0
    System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICE}", i 0x34) p.r2'
    ${If} $2 != 0
      ; SERVICE_STATUS: seven DWORDs, the state (1 stopped, 4 running) the
      ; second.
      System::Alloc 28
      Pop $3
      ${If} $R1 == stop
        StrCpy $5 1
        StrCpy $ServiceWasRunning 1
        System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i.r6'
        ${If} $6 != 0
          System::Call '*$3(i, i .r6)'
          ${If} $6 == 1
            StrCpy $ServiceWasRunning 0
          ${EndIf}
        ${EndIf}
        System::Call 'advapi32::ControlService(p r2, i 1, p r3)'
      ${Else}
        StrCpy $5 4
        System::Call 'advapi32::StartServiceW(p r2, i 0, p 0)'
      ${EndIf}
      ${For} $4 1 300
        System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i.r6'
        ${If} $6 == 0
          ${ExitFor}
        ${EndIf}
        System::Call '*$3(i, i .r6)'
        ${If} $6 == $5
          StrCpy $0 1
          ${ExitFor}
        ${EndIf}
        ; A start that ended in a stop will not run.
        ${If} $5 == 4
        ${AndIf} $6 == 1
          ${ExitFor}
        ${EndIf}
        Sleep 100
      ${Next}
      System::Free $3
      System::Call 'advapi32::CloseServiceHandle(p r2)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $R1
FunctionEnd

; Stops the service of the kit whose program $SkipFile is, now that every
; other file is free, and checks that file as the others. A stop that does
; not come, or a file still in use (the program also runs in a console),
; starts the service again: $Cancelled is then 1.
Function ${PREFIX}StopKitService
  Push $0
  Push $1
  Push $2
  !insertmacro TELO_SAY "Stopping the ${SERVICE} service"
  Push stop
  Call ${PREFIX}ChangeService
  StrCpy $1 $SkipFile
  StrCpy $SkipFile ""
  ${If} $0 == 1
    ; The process ends just after it said it stopped.
    ${For} $0 1 100
      ClearErrors
      FileOpen $2 $1 a
      ${IfNot} ${Errors}
        FileClose $2
        ${ExitFor}
      ${EndIf}
      Sleep 100
    ${Next}
    Push $1
    Call ${PREFIX}WaitUntilFree
  ${Else}
    !insertmacro TELO_SAY "The ${SERVICE} service did not stop."
    StrCpy $Cancelled 1
  ${EndIf}
  ${If} $Cancelled == 1
  ${AndIf} $ServiceWasRunning == 1
    !insertmacro TELO_SAY "Starting the ${SERVICE} service again"
    Push start
    Call ${PREFIX}ChangeService
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

!macroend

!insertmacro TELO_DEFINE_SAY ""
!insertmacro TELO_DEFINE_SAY "un."
!insertmacro TELO_DEFINE_WAIT_FREE ""
!insertmacro TELO_DEFINE_WAIT_FREE "un."
!insertmacro TELO_DEFINE_SERVICE ""
!insertmacro TELO_DEFINE_SERVICE "un."

; Runs "$INSTDIR\LineServer.exe ARGS", its output to the log; fails the run
; with WHAT when it cannot start or ends with other than 0.
!macro TELO_LINESERVER ARGS WHAT
  !insertmacro TELO_SAY "${WHAT}: ${SERVICE_EXE} ${ARGS}"
  nsExec::ExecToStack '"$INSTDIR\${SERVICE_EXE}" ${ARGS}'
  Pop $0
  Pop $1
  ${If} $1 != ""
    !insertmacro TELO_SAY $1
  ${EndIf}
  ${If} $0 != 0
    !insertmacro TELO_FAIL "${WHAT} failed (${SERVICE_EXE} ${ARGS}: $0)."
  ${EndIf}
!macroend

; Operations for the generated file lists; $R9 is the folder they act on.
!macro TELO_CHECK_FILE SUBDIR NAME SOURCE
  Push "$R9${SUBDIR}\${NAME}"
  Call WaitUntilFree
!macroend
!macro TELO_UN_CHECK_FILE SUBDIR NAME SOURCE
  Push "$R9${SUBDIR}\${NAME}"
  Call un.WaitUntilFree
!macroend
!macro TELO_INSTALL_FILE SUBDIR NAME SOURCE
  SetOutPath "$INSTDIR${SUBDIR}"
  File "${SOURCE}"
!macroend
!macro TELO_DELETE_FILE SUBDIR NAME SOURCE
  Delete "$INSTDIR${SUBDIR}\${NAME}"
!macroend
!macro TELO_REMOVE_DIR SUBDIR
  RMDir "$INSTDIR${SUBDIR}"
!macroend

!if ${FLAVOR} == win32
  !define TELO_HAS_X64
!endif

; Every file of the kit in folder $R9 must be free.
!macro TELO_CHECK_KIT OP
  !insertmacro TELO_FOR_KIT_FILES ${OP}
  !ifdef TELO_HAS_X64
    ${If} ${RunningX64}
      !insertmacro TELO_FOR_X64_FILES ${OP}
    ${EndIf}
  !endif
!macroend

; regsvr32 of the running system's own bitness for FILE (the 64-bit one with
; the file system redirection off, from the 32-bit installer); a failure to
; start it or a non-zero exit fails the whole run.
!macro TELO_REGSVR ARGS FILE WHAT
  !insertmacro TELO_SAY "${WHAT} ${FILE}"
  ClearErrors
  ExecWait '"$SYSDIR\regsvr32.exe" ${ARGS} "${FILE}"' $R0
  ${If} ${Errors}
    StrCpy $R0 "not started"
  ${EndIf}
  ${If} $R0 != 0
    !insertmacro TELO_FAIL "${WHAT} ${FILE} failed (regsvr32 ${ARGS}: $R0)."
  ${EndIf}
!macroend

; Sets the scope's shell folders and, unless /D= chose it, its folder: the
; installed kit's, or the default.
Function ApplyScope
  ; SHCTX, the shell folders and the hive follow the scope from here on.
  ${If} $Scope == all
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ReadRegStr $OldDir SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $OldDir != ""
  ${AndIfNot} ${FileExists} "$OldDir\uninstall.exe"
    ; An entry without its uninstaller: nothing left to run.
    StrCpy $OldDir ""
  ${EndIf}
  ${If} $DirGiven != 1
    ${If} $OldDir != ""
      StrCpy $INSTDIR $OldDir
    ${ElseIf} $Scope == all
      !if ${FLAVOR} == win64
        StrCpy $INSTDIR "$PROGRAMFILES64\${KEY}"
      !else
        StrCpy $INSTDIR "$PROGRAMFILES\${KEY}"
      !endif
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${KEY}"
    ${EndIf}
  ${EndIf}
  ; The service option starts selected when asked for, or when the replaced
  ; kit runs it.
  StrCpy $ServiceWanted $ServiceGiven
  ${If} $Scope == all
    Call FindService
    ${If} $ServiceProgram == "$OldDir\${SERVICE_EXE}"
    ${OrIf} $ServiceProgram == "$INSTDIR\${SERVICE_EXE}"
      StrCpy $ServiceWanted 1
    ${EndIf}
  ${EndIf}
  Call ApplyServiceChoice
FunctionEnd

Function .onInit
  ${If} ${RunningX64}
    ; The Add/Remove entry of either flavour lives in the 64-bit view.
    SetRegView 64
  ${EndIf}
  StrCpy $DirGiven 0
  StrCpy $ServiceGiven 0
  ${If} $INSTDIR != ""
    StrCpy $DirGiven 1
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  StrCpy $IsAdmin 0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${EndIf}

  ${GetParameters} $R0
  ${GetOptions} $R0 "/LOG=" $LogFile
  StrCpy $Scope ""
  StrCpy $ScopeGiven 0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $Scope all
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CURRENTUSER" $R1
  ${IfNot} ${Errors}
    ${If} $Scope == all
      !insertmacro TELO_QUIT "Choose either /ALLUSERS or /CURRENTUSER."
    ${EndIf}
    StrCpy $Scope user
  ${EndIf}
  ; A service is for every user of the machine.
  ClearErrors
  ${GetOptions} $R0 "/SERVICE" $R1
  ${IfNot} ${Errors}
    ${If} $Scope == user
      !insertmacro TELO_QUIT "The line server service is for all users: /SERVICE cannot be used with /CURRENTUSER."
    ${EndIf}
    StrCpy $Scope all
    StrCpy $ServiceGiven 1
  ${EndIf}
  ${If} $Scope != ""
    StrCpy $ScopeGiven 1
  ${EndIf}
  ${If} $Scope == all
  ${AndIf} $IsAdmin != 1
    !insertmacro TELO_QUIT "Installing for all users needs an administrator."
  ${EndIf}
  ${If} $Scope == ""
    ; An administrator installs for everyone unless only the user's own
    ; kit is there to replace; anyone else for themselves.
    StrCpy $Scope user
    ${If} $IsAdmin == 1
      StrCpy $Scope all
      ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
      ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
      ${If} $0 == ""
      ${AndIf} $1 != ""
        StrCpy $Scope user
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Call ApplyScope
FunctionEnd

Function ScopePage
  ${If} $ScopeGiven == 1
  ${OrIf} $IsAdmin != 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Choose Users" "Choose for whom to install ${PRODUCT}."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Install ${PRODUCT} for:"
  Pop $0
  ${NSD_CreateRadioButton} 10u 30u 90% 12u "&Anyone who uses this computer (all users)"
  Pop $RadioAll
  System::Call 'advapi32::GetUserNameW(w .r1, *i ${NSIS_MAX_STRLEN})'
  ${NSD_CreateRadioButton} 10u 46u 90% 12u "Only for &me ($1)"
  Pop $RadioUser
  ${If} $Scope == all
    ${NSD_Check} $RadioAll
  ${Else}
    ${NSD_Check} $RadioUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

; Only the all-users scope offers a choice of components.
Function ComponentsPre
  ${If} $Scope != all
    Abort
  ${EndIf}
FunctionEnd

Function ScopePageLeave
  ${NSD_GetState} $RadioAll $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Scope all
  ${Else}
    StrCpy $Scope user
  ${EndIf}
  Call ApplyScope
FunctionEnd

; Keys that hold other programs' entries as well as ours, the deepest first.
!macro TELO_FOR_SHARED_KEYS OP
  !insertmacro ${OP} "Software\Classes\CLSID" CLSID
  !insertmacro ${OP} "Software\Classes\Interface" Interface
  !insertmacro ${OP} "Software\Classes\TypeLib" TypeLib
  !insertmacro ${OP} "Software\Classes\Wow6432Node\CLSID" Wow6432Node.CLSID
  !insertmacro ${OP} "Software\Classes\Wow6432Node\Interface" Wow6432Node.Interface
  !insertmacro ${OP} "Software\Classes\Wow6432Node\TypeLib" Wow6432Node.TypeLib
  !insertmacro ${OP} "Software\Classes\Wow6432Node" Wow6432Node
  !insertmacro ${OP} "Software\Microsoft\Windows\CurrentVersion\Uninstall" Uninstall
!macroend
!macro TELO_NOTE_MISSING_KEY KEY ID
  ClearErrors
  EnumRegKey $0 SHCTX "${KEY}" 0
  ${If} ${Errors}
    StrCpy $CreatedKeys "$CreatedKeys ${ID}"
  ${EndIf}
!macroend
!macro TELO_REMOVE_CREATED_KEY KEY ID
  ${UnStrStr} $0 "$R4 " " ${ID} "
  ${If} $0 != ""
    DeleteRegKey /ifempty SHCTX "${KEY}"
  ${EndIf}
!macroend

!macro TELO_WRITE_ENTRY
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $R7
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $CreatedFolder != ""
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "CreatedFolder" $CreatedFolder
  ${EndIf}
  ${If} $CreatedKeys != ""
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "CreatedKeys" $CreatedKeys
  ${EndIf}
!macroend

!macro TELO_FOR_MONITORS OP
  !insertmacro ${OP} ControlBoard
  !insertmacro ${OP} SerialBoard
  !insertmacro ${OP} MessageWatch
  !insertmacro ${OP} MessageBoard
  !insertmacro ${OP} CallbackWatch
  !insertmacro ${OP} CallbackBoard
  !insertmacro ${OP} PollWatch
  !insertmacro ${OP} PollBoard
!macroend
!macro TELO_SHORTCUT PROGRAM
  CreateShortcut "$SMPROGRAMS\${MENU_FOLDER}\${PROGRAM}.lnk" "$INSTDIR\${PROGRAM}.exe"
!macroend
!macro TELO_DELETE_SHORTCUT PROGRAM
  Delete "$SMPROGRAMS\${MENU_FOLDER}\${PROGRAM}.lnk"
!macroend

; The outermost folder above $INSTDIR that does not exist yet; the
; uninstaller removes up to it again (when empty).
Function FindCreatedFolder
  StrCpy $CreatedFolder ""
  ${GetParent} $INSTDIR $0
  ${DoWhile} $0 != ""
    ${If} ${FileExists} "$0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $CreatedFolder $0
    ${GetParent} $0 $0
  ${Loop}
FunctionEnd

Section "-kit" SecKit
  StrCpy $Cancelled 0
  ; A service that runs the kit's program holds that file; it is stopped
  ; only once every other file is free, so that a refused change leaves it
  ; serving.
  StrCpy $SkipFile ""
  ${If} $Scope == all
    Call FindService
    ${If} $ServiceProgram == "$OldDir\${SERVICE_EXE}"
    ${OrIf} $ServiceProgram == "$INSTDIR\${SERVICE_EXE}"
      StrCpy $SkipFile $ServiceProgram
    ${EndIf}
  ${EndIf}
  ; Nothing changes unless every file to replace or remove is free.
  StrCpy $R9 $INSTDIR
  !insertmacro TELO_CHECK_KIT TELO_CHECK_FILE
  Push "$R9\uninstall.exe"
  Call WaitUntilFree
  ${If} $OldDir != ""
  ${AndIf} $OldDir != $INSTDIR
    StrCpy $R9 $OldDir
    !insertmacro TELO_CHECK_KIT TELO_CHECK_FILE
    Push "$R9\uninstall.exe"
    Call WaitUntilFree
  ${EndIf}
  ${If} $Cancelled != 1
  ${AndIf} $SkipFile != ""
    Call StopKitService
  ${EndIf}
  ${If} $Cancelled == 1
    !insertmacro TELO_FAIL "Nothing was changed: a file of ${PRODUCT} is in use."
  ${EndIf}

  ; A folder made for the replaced kit stays ours.
  StrCpy $CreatedKeys ""
  Call FindCreatedFolder
  ${If} $OldDir != ""
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "CreatedFolder"
    ${If} $OldDir == $INSTDIR
    ${AndIf} $0 != ""
      StrCpy $CreatedFolder $0
    ${EndIf}
    !insertmacro TELO_SAY "Removing the installed kit in $OldDir"
    ClearErrors
    ; (It removes a service of its folder; the section below installs it
    ; again, with the options found above.)
    ${If} $LogFile != ""
      ExecWait '"$OldDir\uninstall.exe" /S /UPGRADE /LOG="$LogFile" _?=$OldDir' $0
    ${Else}
      ExecWait '"$OldDir\uninstall.exe" /S /UPGRADE _?=$OldDir' $0
    ${EndIf}
    ${If} ${Errors}
    ${OrIf} $0 != 0
      !insertmacro TELO_FAIL "The installed kit in $OldDir could not be removed ($0)."
    ${EndIf}
    ; Run in place, the old uninstaller cannot delete itself.
    Delete "$OldDir\uninstall.exe"
    RMDir $OldDir
  ${EndIf}

  !insertmacro TELO_SAY "Installing in $INSTDIR (scope: $Scope)"
  !insertmacro TELO_FOR_KIT_FILES TELO_INSTALL_FILE
  !ifdef TELO_HAS_X64
    ${If} ${RunningX64}
      !insertmacro TELO_FOR_X64_FILES TELO_INSTALL_FILE
    ${EndIf}
  !endif
  SetOutPath $INSTDIR
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The entry comes before the registrations, so that a failed one leaves
  ; a kit that its uninstaller removes.
  ; The folder's size in KiB (the kit, and whatever the user keeps there).
  ${GetSize} "$INSTDIR" "/S=0K" $R7 $0 $1
  ; Keys of the scope's hive that the entry or the registrations will make,
  ; which the uninstaller removes again once they are empty.
  !insertmacro TELO_FOR_SHARED_KEYS TELO_NOTE_MISSING_KEY
  !insertmacro TELO_WRITE_ENTRY

  CreateDirectory "$SMPROGRAMS\${MENU_FOLDER}"
  !insertmacro TELO_FOR_MONITORS TELO_SHORTCUT
  WriteINIStr "$SMPROGRAMS\${MENU_FOLDER}\Calls.url" "InternetShortcut" "URL" "${CALLS_URL}"
  !ifdef GUIDE
    CreateShortcut "$SMPROGRAMS\${MENU_FOLDER}\Guide.lnk" "$INSTDIR\${GUIDE}"
  !endif
SectionEnd

; The kit's own program as the service: a running one (of another folder)
; takes this command line and starts again, keeping its options.
Section /o "Line server (Windows service)" SecService
  !insertmacro TELO_LINESERVER "--install-service$ServiceArgs" "Installing the ${SERVICE} service"
SectionEnd

Section "-register" SecRegister
  ${If} $Scope == all
    StrCpy $R6 "/s"
  ${Else}
    StrCpy $R6 "/s /n /i:user"
  ${EndIf}
  !insertmacro TELO_REGSVR $R6 "$INSTDIR\norvanetelo.ocx" "Registering"
  !ifdef TELO_HAS_X64
    ${If} ${RunningX64}
      ${DisableX64FSRedirection}
      !insertmacro TELO_REGSVR $R6 "$INSTDIR\x64\norvanetelo.ocx" "Registering"
      ${EnableX64FSRedirection}
    ${EndIf}
  !endif
SectionEnd

; Offers the service in the all-users scope alone, selected as ApplyScope
; found.
Function ApplyServiceChoice
  ${If} $Scope == all
    SectionSetText ${SecService} "Line server (Windows service)"
    ${If} $ServiceWanted == 1
      !insertmacro SelectSection ${SecService}
    ${Else}
      !insertmacro UnselectSection ${SecService}
    ${EndIf}
  ${Else}
    !insertmacro UnselectSection ${SecService}
    SectionSetText ${SecService} ""
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} "LineServer.exe as a Windows service that starts with Windows: it serves the calls to NCID clients on the network (port 3333)."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; --- Uninstaller ---------------------------------------------------------------

; The line server's call history in FOLDER: the store, its journal and the
; file whose lock keeps a second server off it; the folder too once empty
; (the service's log may share it).
!macro TELO_DELETE_HISTORY FOLDER
  Delete "${FOLDER}\calls.db"
  Delete "${FOLDER}\calls.db-wal"
  Delete "${FOLDER}\calls.db-shm"
  Delete "${FOLDER}\calls.db.lock"
  RMDir "${FOLDER}"
  ${If} ${FileExists} "${FOLDER}\calls.db"
    !insertmacro TELO_SAY "Could not delete the call history in ${FOLDER} (a line server still uses it?)"
  ${Else}
    !insertmacro TELO_SAY "Deleted the call history in ${FOLDER}"
  ${EndIf}
!macroend

; The calls that the line server kept are the user's records, not part of
; the kit: the uninstall asks before it deletes them, No being the default,
; and a silent one keeps them (a kit installed later serves them again). The
; service's history (for all users) and the current user's, where the line
; server in a console keeps it.
Function un.AskHistory
  Push $R1
  Push $R2
  SetShellVarContext all
  StrCpy $R1 "$APPDATA\LineServer"
  SetShellVarContext current
  StrCpy $R2 "$LOCALAPPDATA\LineServer"
  ${If} $Scope == all
    SetShellVarContext all
  ${EndIf}
  ${If} $Scope != all
  ${OrIfNot} ${FileExists} "$R1\calls.db"
    StrCpy $R1 ""
  ${EndIf}
  ${IfNot} ${FileExists} "$R2\calls.db"
    StrCpy $R2 ""
  ${EndIf}
  ${If} "$R1$R2" != ""
    ${If} ${Cmd} `MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Delete the line server's call history too?$\r$\n$\r$\n$R1$\r$\n$R2$\r$\n$\r$\nNo keeps it: a line server installed later serves it again." /SD IDNO IDYES`
      ${If} $R1 != ""
        !insertmacro TELO_DELETE_HISTORY $R1
      ${EndIf}
      ${If} $R2 != ""
        !insertmacro TELO_DELETE_HISTORY $R2
      ${EndIf}
    ${Else}
      !insertmacro TELO_SAY "Keeping the call history: $R1 $R2"
    ${EndIf}
  ${EndIf}
  Pop $R2
  Pop $R1
FunctionEnd

; The scope is the one whose entry names this folder.
Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${GetParameters} $R0
  ${GetOptions} $R0 "/LOG=" $LogFile
  StrCpy $Upgrade 0
  ClearErrors
  ${GetOptions} $R0 "/UPGRADE" $R1
  ${IfNot} ${Errors}
    StrCpy $Upgrade 1
  ${EndIf}
  StrCpy $Scope ""
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $Scope user
    SetShellVarContext current
  ${ElseIf} $1 == $INSTDIR
    StrCpy $Scope all
    SetShellVarContext all
  ${Else}
    !insertmacro TELO_QUIT "${PRODUCT} is not registered as installed in $INSTDIR."
  ${EndIf}
  ${If} $Scope == all
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
      !insertmacro TELO_QUIT "Removing ${PRODUCT} for all users needs an administrator."
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  StrCpy $Cancelled 0
  ; A service that runs the kit's program goes first; its file is checked
  ; once it stopped, as in the installer.
  StrCpy $SkipFile ""
  Call un.FindService
  ${If} $ServiceProgram == "$INSTDIR\${SERVICE_EXE}"
    StrCpy $SkipFile $ServiceProgram
  ${EndIf}
  StrCpy $R9 $INSTDIR
  ; (Not the uninstaller: run in place, as an upgrade runs it, it is this
  ; very program.)
  !insertmacro TELO_CHECK_KIT TELO_UN_CHECK_FILE
  ${If} $Cancelled != 1
  ${AndIf} $SkipFile != ""
    Call un.StopKitService
  ${EndIf}
  ${If} $Cancelled == 1
    !insertmacro TELO_FAIL "Nothing was removed: a file of ${PRODUCT} is in use."
  ${EndIf}
  ${If} $ServiceProgram == "$INSTDIR\${SERVICE_EXE}"
    !insertmacro TELO_LINESERVER "--remove-service" "Removing the ${SERVICE} service"
    ; Its log (where it logs unless told otherwise, and the older lines it
    ; moved aside) goes with the kit; an upgrade keeps it for the service it
    ; installs again.
    ${If} $Upgrade != 1
      SetShellVarContext all
      Delete "$APPDATA\LineServer\LineServer.log"
      Delete "$APPDATA\LineServer\LineServer.log.1"
      RMDir "$APPDATA\LineServer"
      ${If} $Scope == user
        SetShellVarContext current
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; An upgrade keeps the history for the kit it installs, without asking.
  ${If} $Upgrade != 1
    Call un.AskHistory
  ${EndIf}

  ${If} $Scope == all
    StrCpy $R6 "/s /u"
  ${Else}
    StrCpy $R6 "/s /u /n /i:user"
  ${EndIf}
  ; A control whose file is gone has nothing to unregister with.
  ${If} ${FileExists} "$INSTDIR\norvanetelo.ocx"
    !insertmacro TELO_REGSVR $R6 "$INSTDIR\norvanetelo.ocx" "Unregistering"
  ${EndIf}
  !ifdef TELO_HAS_X64
    ${If} ${RunningX64}
    ${AndIf} ${FileExists} "$INSTDIR\x64\norvanetelo.ocx"
      ${DisableX64FSRedirection}
      !insertmacro TELO_REGSVR $R6 "$INSTDIR\x64\norvanetelo.ocx" "Unregistering"
      ${EnableX64FSRedirection}
    ${EndIf}
  !endif

  ; By name: whatever else the user keeps in the folder stays.
  !insertmacro TELO_FOR_KIT_FILES TELO_DELETE_FILE
  !insertmacro TELO_FOR_KIT_DIRS TELO_REMOVE_DIR
  !ifdef TELO_HAS_X64
    !insertmacro TELO_FOR_X64_FILES TELO_DELETE_FILE
    !insertmacro TELO_FOR_X64_DIRS TELO_REMOVE_DIR
  !endif
  !insertmacro TELO_FOR_MONITORS TELO_DELETE_SHORTCUT
  Delete "$SMPROGRAMS\${MENU_FOLDER}\Calls.url"
  !ifdef GUIDE
    Delete "$SMPROGRAMS\${MENU_FOLDER}\Guide.lnk"
  !endif
  RMDir "$SMPROGRAMS\${MENU_FOLDER}"

  ReadRegStr $R5 SHCTX "${UNINSTALL_KEY}" "CreatedFolder"
  ReadRegStr $R4 SHCTX "${UNINSTALL_KEY}" "CreatedKeys"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  !insertmacro TELO_FOR_SHARED_KEYS TELO_REMOVE_CREATED_KEY
  Delete "$INSTDIR\uninstall.exe"
  RMDir $INSTDIR
  ; The folders above made for the kit, up to the outermost, while empty.
  ${If} $R5 != ""
    StrCpy $0 $INSTDIR
    ${Do}
      ${GetParent} $0 $0
      ${If} $0 == ""
        ${Break}
      ${EndIf}
      RMDir $0
      ${If} $0 == $R5
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
SectionEnd
