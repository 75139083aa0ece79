; The Windows installer of Dishmere (64-bit). scripts/windows.sh runs makensis with:
;   -DVERSION=1.0.0          the program's version
;   -DSTAGE=<folder>         the program folder: Dishmere.exe, dishmere-admin.exe and their DLLs
;   -DDATA_DIR=C:\StoreData\China           the data directory the program was built for
;   -DSETTINGS_DIR=C:\ProgramData\Dishmere  the folder of its installation settings file
;   -DOUTFILE=<setup.exe>
;   -DICON=<dishmere.ico>
;   -DFILES_NSH=<file>       the uninstaller's Delete and RMDir lines for the files of STAGE
; Run normally or silently (/S). The data folders are made when missing, readable by every
; user and writable by administrators only, and what is in them is never replaced or removed:
; upgrading and uninstalling keep the shop's price list, pictures and exit code.

Unicode true
!include LogicLib.nsh
!include FileFunc.nsh
; 64-bit stubs: a 32-bit installer under a 64-bit-only system would install nothing.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!define APP "Dishmere"
!define PUBLISHER "Dishmere"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dishmere"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${APP} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} installer"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Makes a data folder when it is missing: every user may read it, only administrators and the
; system may change it. A folder that is there already keeps its contents and its access list.
!macro MakeDataFolder folder
    ${IfNot} ${FileExists} "${folder}\*.*"
        CreateDirectory "${folder}"
        ; Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18) full control, Users (S-1-5-32-545)
        ; read and list, inherited by what is made inside; nothing inherited from above.
        nsExec::ExecToLog '"$SYSDIR\icacls.exe" "${folder}" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
        Pop $0
        DetailPrint "icacls ${folder}: $0"
    ${EndIf}
!macroend

Section "Dishmere" SecMain
    SectionIn RO
    SetRegView 64
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    ; Replaces the program's own files on an upgrade; the data folders are elsewhere.
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\Dishmere.exe" "" "$INSTDIR\Dishmere.exe" 0

    !insertmacro MakeDataFolder "${DATA_DIR}"
    !insertmacro MakeDataFolder "${SETTINGS_DIR}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Dishmere.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    Delete "$SMPROGRAMS\${APP}.lnk"
    ; Only the files the installer put there (FILES_NSH lists them), so nothing else in the
    ; folder chosen is lost; the data folders are left as they are.
    !include "${FILES_NSH}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
