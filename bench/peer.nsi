; The peer installer for the benchmark: what a publisher would write in NSIS instead of the
; setup program, doing the same work. Built by bench/run.sh with
;   makensis -INPUTCHARSET UTF8 -DAPP_IMAGE=FILE -DHOME_URL=URL -DOUTFILE=FILE [-DSTORE] [-DNOCRC] peer.nsi
; STORE keeps the payload uncompressed (otherwise NSIS's default, zlib); NOCRC turns the
; installer's self-check off.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
!ifdef STORE
SetCompress off
!endif
!ifdef NOCRC
CRCCheck off
!endif

!include FileFunc.nsh
!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\YUXA"
!define UNINSTALLER "卸载 YUXA.exe"

Name "YUXA 客户端"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\YUXA"
ShowInstDetails nevershow
ShowUninstDetails nevershow
Page instfiles
UninstPage instfiles

Section
  SetOutPath "$INSTDIR"
  File "/oname=YUXA.exe" "${APP_IMAGE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$DESKTOP\YUXA 客户端.lnk" "$INSTDIR\YUXA.exe" "" "$INSTDIR\YUXA.exe" 0 SW_SHOWNORMAL "" "YUXA 客户端"
  CreateDirectory "$SMPROGRAMS\YUXA"
  CreateShortcut "$SMPROGRAMS\YUXA\YUXA 客户端.lnk" "$INSTDIR\YUXA.exe" "" "$INSTDIR\YUXA.exe" 0 SW_SHOWNORMAL "" "YUXA 客户端"

  WriteRegStr HKCU "${KEY}" "DisplayName" "YUXA 客户端"
  WriteRegStr HKCU "${KEY}" "DisplayVersion" "1.0.0"
  WriteRegStr HKCU "${KEY}" "Publisher" "YUXA"
  WriteRegStr HKCU "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${KEY}" "DisplayIcon" "$INSTDIR\YUXA.exe"
  WriteRegStr HKCU "${KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKCU "${KEY}" "URLInfoAbout" "${HOME_URL}"
  WriteRegDWORD HKCU "${KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${KEY}" "EstimatedSize" $0
SectionEnd

Section Uninstall
  Delete "$DESKTOP\YUXA 客户端.lnk"
  RMDir /r "$SMPROGRAMS\YUXA"
  DeleteRegKey HKCU "${KEY}"
  RMDir /r "$INSTDIR"
SectionEnd
