; calvorex-setup.exe: installs the agent into C:\Calvorex\{bin,cfg,log} and
; registers the Windows service "calvorex" (automatic start).
;
; Built by the Windows build's `installer` target (cmake/package.cmake):
;   makensis -DVERSION=1.0.0 -DSTAGE=<cmake --install prefix> -DOUTFILE=<exe> calvorex.nsi
;
; Silent install:   calvorex-setup.exe /S [/ACCOUNT=DOMAIN\user /PASSWORD=secret] [/D=C:\Calvorex]
;   Without /ACCOUNT the service runs as LocalSystem. The service is started
;   at once when cfg\calvorex.conf exists (an upgrade), else by the
;   administrator once it is written (see cfg\calvorex.conf.example).
; Silent uninstall: C:\Calvorex\uninstall.exe /S [/PURGE]
;   Stops and deletes the service and the installed files; the configuration
;   (cfg) and the logs (log) stay unless /PURGE is given (interactively the
;   uninstaller asks).
;
; Exit status: 0 installed; 2 the service could not be registered.

; A 64-bit installer: it runs where 32-bit programs cannot (wine64 alone, Server Core
; without WOW64), and the agent it installs is 64-bit anyway.
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "x64.nsh"
${StrStr}
${UnStrStr}

!ifndef VERSION
  !define VERSION "0.0.0"
!endif
!ifndef OUTFILE
  !define OUTFILE "calvorex-setup.exe"
!endif
!define SERVICE "calvorex"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Calvorex"

Name "Calvorex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "C:\Calvorex"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Account
Var Password
Var Purge

Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ACCOUNT=" $Account
  ${If} ${Errors}
    StrCpy $Account ""
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/PASSWORD=" $Password
  ${If} ${Errors}
    StrCpy $Password ""
  ${EndIf}
FunctionEnd

; Wait up to 30 s until the service is stopped (or does not exist); one
; copy for the installer, one for the uninstaller.
Function WaitStopped
  StrCpy $R2 0
  ${Do}
    nsExec::ExecToStack 'sc.exe query ${SERVICE}'
    Pop $R0
    Pop $R1
    ${If} $R0 != 0
      ${Break}
    ${EndIf}
    ${StrStr} $R3 $R1 "STOPPED"
    ${If} $R3 != ""
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 > 60
      DetailPrint "The service ${SERVICE} did not stop within 30 s"
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

Function un.WaitStopped
  StrCpy $R2 0
  ${Do}
    nsExec::ExecToStack 'sc.exe query ${SERVICE}'
    Pop $R0
    Pop $R1
    ${If} $R0 != 0
      ${Break}
    ${EndIf}
    ${UnStrStr} $R3 $R1 "STOPPED"
    ${If} $R3 != ""
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 > 60
      DetailPrint "The service ${SERVICE} did not stop within 30 s"
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd


Section "Calvorex"
  ; An upgrade replaces the executable of a stopped service.
  nsExec::ExecToStack 'sc.exe stop ${SERVICE}'
  Pop $0
  Pop $1
  Call WaitStopped

  SetOutPath "$INSTDIR\bin"
  File "${STAGE}/bin/calvorex.exe"
  CreateDirectory "$INSTDIR\bin\static"
  SetOutPath "$INSTDIR\cfg"
  File "${STAGE}/cfg/queries.json"
  File "${STAGE}/cfg/calvorex.conf.example"
  CreateDirectory "$INSTDIR\log"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Calvorex agent"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Calvorex"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1

  ; The service: made on the first install, with the account of /ACCOUNT
  ; (LocalSystem without it); an upgrade keeps it and its account unless
  ; /ACCOUNT is given again. sc.exe's output is kept off the install log,
  ; where the password would otherwise sit beside its command.
  nsExec::ExecToStack 'sc.exe query ${SERVICE}'
  Pop $0
  Pop $1
  ${If} $0 != 0
    ${If} $Account == ""
      nsExec::ExecToStack 'sc.exe create ${SERVICE} binPath= "$INSTDIR\bin\calvorex.exe" start= auto DisplayName= "Calvorex agent"'
    ${Else}
      nsExec::ExecToStack 'sc.exe create ${SERVICE} binPath= "$INSTDIR\bin\calvorex.exe" start= auto DisplayName= "Calvorex agent" obj= "$Account" password= "$Password"'
    ${EndIf}
    Pop $0
    Pop $1
    ${If} $0 != 0
      DetailPrint "The service ${SERVICE} could not be created (sc.exe: $0)"
      SetErrorLevel 2
      Abort
    ${EndIf}
    nsExec::ExecToStack 'sc.exe description ${SERVICE} "IT-administration agent driven by the management portal"'
    Pop $0
    Pop $1
  ${ElseIf} $Account != ""
    nsExec::ExecToStack 'sc.exe config ${SERVICE} obj= "$Account" password= "$Password"'
    Pop $0
    Pop $1
    ${If} $0 != 0
      DetailPrint "The service ${SERVICE} could not be given the account $Account (sc.exe: $0)"
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
  ${If} $Account != ""
    DetailPrint "The service ${SERVICE} runs as $Account"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\cfg\calvorex.conf"
    nsExec::ExecToLog 'sc.exe start ${SERVICE}'
    Pop $0
  ${Else}
    DetailPrint "Write $INSTDIR\cfg\calvorex.conf (see calvorex.conf.example), then: sc.exe start ${SERVICE}"
  ${EndIf}
SectionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${If} ${Errors}
    StrCpy $Purge 0
  ${Else}
    StrCpy $Purge 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  nsExec::ExecToLog 'sc.exe stop ${SERVICE}'
  Pop $0
  Call un.WaitStopped
  nsExec::ExecToLog 'sc.exe delete ${SERVICE}'
  Pop $0

  Delete "$INSTDIR\bin\calvorex.exe"
  RMDir "$INSTDIR\bin\static"
  RMDir "$INSTDIR\bin"
  Delete "$INSTDIR\cfg\queries.json"
  Delete "$INSTDIR\cfg\calvorex.conf.example"
  ${If} $Purge == 0
    MessageBox MB_YESNO|MB_ICONQUESTION "Also remove the configuration ($INSTDIR\cfg) and the logs ($INSTDIR\log)?" /SD IDNO IDNO keep
    StrCpy $Purge 1
    keep:
  ${EndIf}
  ${If} $Purge == 1
    RMDir /r "$INSTDIR\cfg"
    RMDir /r "$INSTDIR\log"
  ${Else}
    DetailPrint "Kept: $INSTDIR\cfg and $INSTDIR\log"
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
