; The Windows installer of Dishmere (64-bit). scripts/windows.sh runs makensis with:
;   -DVERSION=1.0.0          the program's version
;   -DSTAGE=<folder>         the program folder: Dishmere.exe, dishmere-admin.exe and their DLLs
;   -DDATA_DIR=C:\StoreData\China           the data directory the program was built for
;   -DSETTINGS_DIR=C:\ProgramData\Dishmere  the folder of its installation settings file
;   -DOUTFILE=<setup.exe>
;   -DICON=<dishmere.ico>
;   -DFILES_NSH=<file>       the uninstaller's Delete and RMDir lines for the files of STAGE
; Run normally or silently (/S). Neither the installer nor the uninstaller goes on while
; Dishmere runs in this session (its files could not all be replaced or removed): run
; normally they say so and stop, silently they end with exit status 3; nothing is changed.
; The data folders are made when missing, readable by every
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
; What tells of a running copy: the one-copy mutex of the caller's session, and the window.
!define ONE_COPY_MUTEX "Local\Dishmere.OneCopy"
!define WINDOW_TITLE "The Marvona Dishmere"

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

; Stops, changing nothing, while Dishmere runs in this session: the mutex is there (or there
; but held by an account this one may not open: ERROR_ACCESS_DENIED), or its window is.
!macro StopWhileRunning
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${ONE_COPY_MUTEX}") p .r0 ?e'
    Pop $1
    ${If} $0 != 0
        System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    System::Call 'user32::FindWindowW(p 0, w "${WINDOW_TITLE}") p .r2'
    ${If} $0 != 0
    ${OrIf} $1 = 5
    ${OrIf} $2 != 0
        ${IfNot} ${Silent}
            MessageBox MB_OK|MB_ICONSTOP "Close Dishmere on this counter first."
        ${EndIf}
        SetErrorLevel 3
        Quit
    ${EndIf}
!macroend

Function .onInit
    !insertmacro StopWhileRunning
FunctionEnd

Function un.onInit
    !insertmacro StopWhileRunning
FunctionEnd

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
