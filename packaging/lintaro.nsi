; The Windows installer: Lintaro for the current user, without administrator rights.
;
; makensis is given (packaging/windows-installer.sh writes the two lists):
;   VERSION      the program's version, MAJOR.MINOR.PATCH
;   ICON         the application's icon
;   FILES        an include that installs the packed files under $INSTDIR
;   REMOVE       an include that deletes exactly those files and their folders
;   SIZE_KB      what the installed files take, in KiB, for the uninstall entry
;   OUTFILE      the setup program to write
;
; The texts follow the system's language: English, Simplified or Traditional Chinese.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS Win10
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT Lintaro
!define PUBLISHER Quandel
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SHORTCUT_NAME "${PRODUCT}.lnk"
; How long a running Lintaro is given to close before the user is asked, in steps of
; half a second: closing waits for an open in progress, which may take 21 s.
!define CLOSE_STEPS 60
!define CLOSE_STEP_MS 500
; After its last window has gone, how long the process is given to end, in ms.
!define EXIT_WAIT_MS 10000
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
!define SYNCHRONIZE 0x100000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION startInstalled

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the one used when the system's language is none of these.
!insertmacro MUI_LANGUAGE English
!insertmacro MUI_LANGUAGE SimpChinese
!insertmacro MUI_LANGUAGE TradChinese

LangString STR_PROGRAM ${LANG_ENGLISH} "${PRODUCT} (Start menu shortcut)"
LangString STR_PROGRAM ${LANG_SIMPCHINESE} "${PRODUCT}（开始菜单快捷方式）"
LangString STR_PROGRAM ${LANG_TRADCHINESE} "${PRODUCT}（開始功能表捷徑）"
LangString STR_DESKTOP ${LANG_ENGLISH} "Desktop shortcut"
LangString STR_DESKTOP ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString STR_DESKTOP ${LANG_TRADCHINESE} "桌面捷徑"
LangString STR_RUNNING ${LANG_ENGLISH} "${PRODUCT} is still running. Close it, then choose Retry."
LangString STR_RUNNING ${LANG_SIMPCHINESE} "${PRODUCT} 仍在运行。请关闭它，然后选择“重试”。"
LangString STR_RUNNING ${LANG_TRADCHINESE} "${PRODUCT} 仍在執行。請關閉它，然後選擇「重試」。"
LangString STR_OLD_REMAINS ${LANG_ENGLISH} "The installed ${PRODUCT} could not be removed, so this version was not installed."
LangString STR_OLD_REMAINS ${LANG_SIMPCHINESE} "无法移除已安装的 ${PRODUCT}，因此未安装此版本。"
LangString STR_OLD_REMAINS ${LANG_TRADCHINESE} "無法移除已安裝的 ${PRODUCT}，因此未安裝此版本。"

VIAddVersionKey /LANG=${LANG_ENGLISH} ProductName "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} LegalCopyright "Copyright (C) 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} FileDescription "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} FileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} ProductVersion "${VERSION}"

; Asks every Lintaro started from $INSTDIR to close, as its window's close button does,
; and waits until it has ended. A program that stays (an open dialog, a capture the user
; wants to finish) is never ended from here: the user is asked to close it and retry,
; and a silent run gives up. The answer is in stillRunning: 1 when it gave up.
Var stillRunning
; Set once the windows have been asked in this round: asked again and again, a program
; that asks the user whether to close would pile up its questions.
Var closeAsked
!macro DEFINE_CLOSE_RUNNING UN
; Finds the top-level windows of the processes running $INSTDIR\lintaro.exe and, unless
; closeAsked, posts WM_CLOSE to those shown. $R0: how many there are, shown or not (one
; starting has not shown its window yet, one closing still has its hidden ones); $R6: a
; handle of the last one's process, to wait on (0 when none), which the caller closes.
Function ${UN}askToClose
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  StrCpy $R0 0
  StrCpy $R1 0
  StrCpy $R5 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p R1, p 0, p 0) p .R1'
    ${If} $R1 P= 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R1, *i .R3)'
    System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}|${SYNCHRONIZE}, i 0, i R3) p .R4'
    ${If} $R4 P= 0
      ${Continue}
    ${EndIf}
    StrCpy $R2 ""
    System::Call 'kernel32::QueryFullProcessImageNameW(p R4, i 0, w .R2, *i ${NSIS_MAX_STRLEN})'
    ${If} $R2 != "$INSTDIR\lintaro.exe"
      System::Call 'kernel32::CloseHandle(p R4)'
      ${Continue}
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R6 P<> 0
      System::Call 'kernel32::CloseHandle(p R6)'
    ${EndIf}
    StrCpy $R6 $R4
    System::Call 'user32::IsWindowVisible(p R1) i .R2'
    ${If} $R2 <> 0
    ${AndIf} $closeAsked = 0
      System::Call 'user32::PostMessageW(p R1, i ${WM_CLOSE}, p 0, p 0)'
      StrCpy $R5 1
    ${EndIf}
  ${Loop}
  ${If} $R5 = 1
    StrCpy $closeAsked 1
  ${EndIf}
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

Function ${UN}closeRunning
  Push $R0
  Push $R6
  Push $R7
  StrCpy $stillRunning 0
  StrCpy $closeAsked 0
  StrCpy $R6 0
  StrCpy $R7 0
  ${Do}
    Call ${UN}askToClose
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    ; Waiting on the process wakes as soon as it ends.
    System::Call 'kernel32::WaitForSingleObject(p R6, i ${CLOSE_STEP_MS})'
    IntOp $R7 $R7 + 1
    ${If} $R7 >= ${CLOSE_STEPS}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(STR_RUNNING)" /SD IDCANCEL IDRETRY retry
      StrCpy $stillRunning 1
      ${Break}
      retry:
      StrCpy $R7 0
      StrCpy $closeAsked 0
    ${EndIf}
  ${Loop}
  ; Its last window gone, the process may still be ending: the files are replaced only
  ; after that.
  ${If} $R6 P<> 0
    ${If} $stillRunning = 0
      System::Call 'kernel32::WaitForSingleObject(p R6, i ${EXIT_WAIT_MS})'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R6)'
  ${EndIf}
  Pop $R7
  Pop $R6
  Pop $R0
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING ""
!insertmacro DEFINE_CLOSE_RUNNING "un."

Function startInstalled
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\lintaro.exe"'
FunctionEnd

Section "$(STR_PROGRAM)" SecProgram
  SectionIn RO
  Call closeRunning
  ${If} $stillRunning = 1
    Abort
  ${EndIf}
  ; The version installed before is removed by its own uninstaller, which knows its
  ; files: a file this version no longer has does not stay behind.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" InstallLocation
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ClearErrors
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 <> 0
      MessageBox MB_OK|MB_ICONSTOP "$(STR_OLD_REMAINS)" /SD IDOK
      Abort
    ${EndIf}
    ; Run in place, the uninstaller cannot remove itself.
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut's working folder is the output folder: the program's own.
  CreateShortcut "$SMPROGRAMS\${SHORTCUT_NAME}" "$INSTDIR\lintaro.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayName "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\lintaro.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" EstimatedSize ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoRepair 1
SectionEnd

Section /o "$(STR_DESKTOP)" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${SHORTCUT_NAME}" "$INSTDIR\lintaro.exe"
SectionEnd

Function .onInit
  ; An installed Lintaro is upgraded where it is, unless /D names another folder.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" InstallLocation
  ${If} $0 != ""
  ${AndIf} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
    StrCpy $INSTDIR $0
  ${EndIf}
  ; A desktop shortcut is made when asked: by its box, or /DESKTOP on a silent run; one
  ; already there is kept through an upgrade.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/DESKTOP" $2
  ${IfNot} ${Errors}
  ${OrIf} ${FileExists} "$DESKTOP\${SHORTCUT_NAME}"
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; Removes what the installer made, file by file; the user's settings stay.
Section "Uninstall"
  Call un.closeRunning
  ${If} $stillRunning = 1
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\${SHORTCUT_NAME}"
  Delete "$DESKTOP\${SHORTCUT_NAME}"
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a file the user put there stays, and so does its folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
