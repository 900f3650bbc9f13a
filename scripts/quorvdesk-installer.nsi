; Installer of the Windows client, made by scripts/package-windows.sh (makensis from Debian's
; nsis). Installs into Program Files, whose permissions the folder keeps: administrators may
; write, users may only read and run.
; A 64-bit installer: it runs only where the client can (and under a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"

Name "Quorvdesk"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quorvdesk"
InstallDirRegKey HKLM "Software\Quorvdesk" "InstallDir"
VIProductVersion "1.4.2.1"
VIAddVersionKey "ProductName" "Quorvdesk"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Quorvdesk installer"
VIAddVersionKey "LegalCopyright" ""

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvdesk"

Section "Quorvdesk"
  SetOutPath "$INSTDIR"
  File "${STAGE}\quorv_vasko.exe"
  File "${STAGE}\quorvctl.exe"
  SetOutPath "$INSTDIR\data"
  File "${STAGE}\data\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\Quorvdesk.lnk" "$INSTDIR\quorv_vasko.exe"

  WriteRegStr HKLM "Software\Quorvdesk" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quorvdesk"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorv_vasko.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; sing-box, wintun.dll and config.json were put into data\ after the install: they go too.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Quorvdesk.lnk"
  Delete "$INSTDIR\quorv_vasko.exe"
  Delete "$INSTDIR\quorvctl.exe"
  Delete "$INSTDIR\data\README.txt"
  Delete "$INSTDIR\data\config.json"
  Delete "$INSTDIR\data\sing-box-amd64.exe"
  Delete "$INSTDIR\data\sing-box-arm64.exe"
  Delete "$INSTDIR\data\wintun.dll"
  RMDir "$INSTDIR\data"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Quorvdesk"
SectionEnd
