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

; Any user may create files in the settings file's folder, and a save keeps
; the old file's security: whoever makes the file first owns it through
; every save after. So the installer makes it, with the administrator's
; rights set as it is created, and only where no file (nor link, nor
; anything else) takes the name: CREATE_NEW never opens what is there,
; and FILE_FLAG_OPEN_REPARSE_POINT never follows a link. Whatever is there
; is left as it is, its rights too.
Function MakeSettingsFile
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${SETTINGS_SDDL}", i 1, *p .r1, p 0) i .r0'
  StrCmp $0 0 0 +3
    DetailPrint "The settings file's rights could not be made: no settings file made."
    Return
  ; SECURITY_ATTRIBUTES with its padding written out: 24 bytes on x64.
  System::Call '*(i 24, i 0, p r1, i 0, i 0) p .r2'
  ; GENERIC_WRITE | DELETE, no sharing, CREATE_NEW,
  ; FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT.
  System::Call 'kernel32::CreateFileW(w "${SETTINGS_FILE}", i 0x40010000, i 0, p r2, i 1, i 0x00200080, p 0) p .r3 ?e'
  Pop $4
  System::Free $2
  System::Call 'kernel32::LocalFree(p r1)'
  StrCmp $3 -1 0 made
    DetailPrint "Settings file left as it is (error $4): ${SETTINGS_FILE}"
    Return
  made:
  System::Call 'kernel32::WriteFile(p r3, m "${SETTINGS_TEXT}", i ${SETTINGS_SIZE}, *i 0 r5, p 0) i .r0'
  IntCmp $5 ${SETTINGS_SIZE} 0 short short
  System::Call 'kernel32::FlushFileBuffers(p r3) i .r0'
  StrCmp $0 0 short written
  short:
    ; Half a file is no settings file: the one just made goes again.
    System::Call '*(&i1 1) p .r6'
    System::Call 'kernel32::SetFileInformationByHandle(p r3, i 4, p r6, i 1) i .r0'
    System::Free $6
    DetailPrint "The settings file could not be written: ${SETTINGS_FILE}"
  written:
  System::Call 'kernel32::CloseHandle(p r3)'
FunctionEnd
