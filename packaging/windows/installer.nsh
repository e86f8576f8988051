; What the Windows installer adds to CPack's NSIS script, at its top.
Target amd64-unicode
!include FileFunc.nsh
!include WordFunc.nsh
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\mirtavelonquis-reglage"

; The staged files' times would make every build's installer differ.
SetDateSave off

; What Windows and SmartScreen show of the installer itself.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Reglage de Mirtavelonquis"
VIAddVersionKey "FileDescription" "Reglage de Mirtavelonquis installer"
VIAddVersionKey "CompanyName" "The mirtavelonquis-reglage developers"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 The mirtavelonquis-reglage developers"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"

; One Start menu place, the MSI's: the shortcut at the top of Programs,
; in no folder of its own.
!define MUI_STARTMENUPAGE_DEFAULTFOLDER ""

; Checked when the window opens and again when installing, the only check
; a silent install makes.
!define MUI_CUSTOMFUNCTION_GUIINIT RefuseOtherInstalls
Function RefuseOtherInstalls
  Call RefuseMsi
  Call RefuseDowngrade
FunctionEnd

; One installer at a time: where the MSI installed the program, this one
; says so (nothing under /S) and ends with exit code 4; the MSI's own
; uninstall comes first. Windows Installer knows its products by their
; upgrade code.
Function RefuseMsi
  System::Call 'msi::MsiEnumRelatedProductsW(w "{${MSI_UPGRADE_CODE}}", i 0, i 0, w .r0) i .r1'
  StrCmp $1 "0" 0 no_msi
    MessageBox MB_OK|MB_ICONSTOP "Reglage de Mirtavelonquis is installed by its MSI package. Uninstall it first in Apps & features to install it with this installer." /SD IDOK
    SetErrorLevel 4
    Quit
  no_msi:
FunctionEnd

; An older installer never replaces a newer version: it says so (nothing
; under /S) and ends with exit code 3.
Function RefuseDowngrade
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  StrCmp $R0 "" not_newer
  ${VersionCompare} "$R0" "${VERSION}" $R1
  IntCmp $R1 1 0 not_newer not_newer
    MessageBox MB_OK|MB_ICONSTOP "Reglage de Mirtavelonquis $R0 is installed, which is newer than ${VERSION}. Uninstall it first to install this version." /SD IDOK
    SetErrorLevel 3
    Quit
  not_newer:
FunctionEnd

; An installed version, the same or older, is uninstalled first, silently
; and in place; the settings file stays.
Function UninstallPrevious
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "UninstallString"
  StrCmp $R0 "" none
  StrCpy $R1 $R0 1
  StrCmp $R1 "$\"" 0 +2
    StrCpy $R0 $R0 "" 1
  StrCpy $R1 $R0 1 -1
  StrCmp $R1 "$\"" 0 +2
    StrCpy $R0 $R0 -1
  ${GetParent} "$R0" $R2
  ExecWait '"$R0" /S _?=$R2' $R3
  StrCmp $R3 "0" +3
    MessageBox MB_OK|MB_ICONSTOP "The installed version could not be uninstalled." /SD IDOK
    Abort
  Delete "$R0"
  RMDir "$R2"
  none:
FunctionEnd
