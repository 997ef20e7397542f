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

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
Page custom ScopePage ScopePageLeave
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
!insertmacro TELO_DEFINE_SAY ""
!insertmacro TELO_DEFINE_SAY "un."
!insertmacro TELO_DEFINE_WAIT_FREE ""
!insertmacro TELO_DEFINE_WAIT_FREE "un."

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
FunctionEnd

Function .onInit
  ${If} ${RunningX64}
    ; The Add/Remove entry of either flavour lives in the 64-bit view.
    SetRegView 64
  ${EndIf}
  StrCpy $DirGiven 0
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
    ${If} $LogFile != ""
      ExecWait '"$OldDir\uninstall.exe" /S /LOG="$LogFile" _?=$OldDir' $0
    ${Else}
      ExecWait '"$OldDir\uninstall.exe" /S _?=$OldDir' $0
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
  !ifdef GUIDE
    CreateShortcut "$SMPROGRAMS\${MENU_FOLDER}\Guide.lnk" "$INSTDIR\${GUIDE}"
  !endif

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

; --- Uninstaller ---------------------------------------------------------------

; The scope is the one whose entry names this folder.
Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${GetParameters} $R0
  ${GetOptions} $R0 "/LOG=" $LogFile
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
  StrCpy $R9 $INSTDIR
  ; (Not the uninstaller: run in place, as an upgrade runs it, it is this
  ; very program.)
  !insertmacro TELO_CHECK_KIT TELO_UN_CHECK_FILE
  ${If} $Cancelled == 1
    !insertmacro TELO_FAIL "Nothing was removed: a file of ${PRODUCT} is in use."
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
