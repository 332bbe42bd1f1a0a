; Tarvelin's Windows installer, built by scripts/package-win.sh with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DBUILD=67 -DSTAGE=<folder with tarvelin.exe and tarvelin.ico>
;            -DOUTFILE=<path> tarvelin.nsi
;
; The program runs elevated, so it is installed for the whole machine in Program Files, which only
; administrators can change; the folder is fixed (no directory page), since a folder of the user's
; choosing could be one that any program of the user can write into. The user's work folder
; ("%APPDATA%\Tarvelin": preferences, the saved sign-in, logs) is never touched by an install or an
; upgrade, and an uninstall removes it only when asked to.
;
; Command line:
;   Tarvelin-Setup-<version>.exe /S            silent install (administrators)
;   uninstall.exe /S                           silent uninstall, keeping the work folder
;   uninstall.exe /S /REMOVEDATA               silent uninstall that also removes the work folder
;                                              of the user running it

Unicode true
; A 64-bit installer for a 64-bit program: it does not start on 32-bit Windows at all.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; No "Nullsoft Install System vX" line at the bottom of the pages.
BrandingText " "

!macro Required name
  !ifndef ${name}
    !error "${name} must be defined (see scripts/package-win.sh)"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required BUILD
!insertmacro Required STAGE
!insertmacro Required OUTFILE

!define APP "Tarvelin"
!define EXE "tarvelin.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${STAGE}\tarvelin.ico"
!define MUI_UNICON "${STAGE}\tarvelin.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_NOREBOOTSUPPORT

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Farsi"

LangString RunningAsk ${LANG_FARSI} "${APP} در حال اجراست. برای ادامه، برنامه بسته می‌شود و اگر متصل است، اتصال قطع می‌شود."
LangString StillRunning ${LANG_FARSI} "${APP} هنوز در حال اجراست. آن را ببندید و دوباره تلاش کنید."
LangString NeedsAdmin ${LANG_FARSI} "برای نصب و حذف ${APP} دسترسی مدیر سیستم لازم است."
LangString SecProgram ${LANG_FARSI} "حذف برنامه"
LangString SecData ${LANG_FARSI} "حذف تنظیمات و ورود ذخیره‌شده (پوشهٔ کاری)"

; The installer's own version resource.
VIProductVersion "${VERSION}.${BUILD}"
VIFileVersion "${VERSION}.${BUILD}"
VIAddVersionKey /LANG=${LANG_FARSI} "ProductName" "${APP}"
VIAddVersionKey /LANG=${LANG_FARSI} "CompanyName" "${APP}"
VIAddVersionKey /LANG=${LANG_FARSI} "FileDescription" "${APP} Setup"
VIAddVersionKey /LANG=${LANG_FARSI} "FileVersion" "${VERSION}.${BUILD}"
VIAddVersionKey /LANG=${LANG_FARSI} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_FARSI} "LegalCopyright" "${APP}"
VIAddVersionKey /LANG=${LANG_FARSI} "OriginalFilename" "${APP}-Setup-${VERSION}.exe"

; Ends a running copy of the installed program, asking first when someone is there to be asked,
; and waits until its file can be replaced. A running executable cannot be deleted, which is how it
; is found: any instance of any user that runs this very file keeps it. The program is asked to
; end as its tray's "Exit" ends it (the connection closed, the routes put back) through the event
; it waits on; one that has not ended after 15 seconds, or that has no such event (an older
; build), is ended by force with what it started, the proxy core among it.
!macro CloseRunningProgram un
Function ${un}closeRunningProgram
  IfFileExists "$INSTDIR\${EXE}" 0 done
  ClearErrors
  Delete "$INSTDIR\${EXE}"
  IfErrors 0 done
  IfSilent ask
  MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION|MB_RTLREADING "$(RunningAsk)" /SD IDOK IDOK ask
  Abort
ask:
  System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "Global\TarvelinEnd") p .r0'
  StrCmp $0 0 kill
  System::Call 'kernel32::SetEvent(p r0)'
  System::Call 'kernel32::CloseHandle(p r0)'
  StrCpy $1 0
ending:
  Sleep 250
  ClearErrors
  Delete "$INSTDIR\${EXE}"
  IfErrors 0 done
  IntOp $1 $1 + 1
  IntCmp $1 60 0 ending
kill:
  ; With what it started (/T); a taskkill without that option (Wine's) is asked again without it.
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /T /IM ${EXE}'
  Pop $0
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
  Pop $0
  StrCpy $1 0
retry:
  Sleep 250
  ClearErrors
  Delete "$INSTDIR\${EXE}"
  IfErrors 0 done
  IntOp $1 $1 + 1
  IntCmp $1 40 0 retry
  MessageBox MB_RETRYCANCEL|MB_ICONSTOP|MB_RTLREADING "$(StillRunning)" /SD IDCANCEL IDRETRY kill
  Abort
done:
FunctionEnd
!macroend
!insertmacro CloseRunningProgram ""
!insertmacro CloseRunningProgram "un."

!macro CommonInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_RTLREADING "$(NeedsAdmin)" /SD IDOK
    SetErrorLevel 740  ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
  SetRegView 64
!macroend

Function .onInit
  !insertmacro CommonInit
FunctionEnd

Section "-program"
  SetShellVarContext all
  Call closeRunningProgram
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE}\${EXE}"
  ; What a self-update leaves beside the program until its next start.
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\${EXE}.new.part"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${APP}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.$(SecProgram)"
  SectionIn RO
  SetShellVarContext all
  Call un.closeRunningProgram
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\${EXE}.new.part"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP}.lnk"
  ; What the program wrote for itself where only administrators can write (the proxy core and the
  ; adapter driver it runs, its route journal): part of the program, not of the user's work.
  RMDir /r "$APPDATA\${APP}"
  DeleteRegKey HKLM "${UNINST_KEY}"
  ; Launch at boot is the uninstalling user's Run value.
  SetShellVarContext current
  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
SectionEnd

Section /o "un.$(SecData)" SecRemoveData
  SetShellVarContext current
  RMDir /r "$APPDATA\${APP}"
SectionEnd

Function un.onInit
  !insertmacro CommonInit
  ; The work folder is the uninstalling user's; a silent uninstall removes it only on request.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecRemoveData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
