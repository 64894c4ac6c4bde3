; The Windows installer of Quillon, built by tools/windows.sh with makensis:
;   makensis -DVERSION=1.0 -DARCH=x86_64 -DSOURCE=<the shipped folder> -DOUTFILE=<setup.exe> installer.nsi
; Installs for the current user (no administrator needed; the default) or for
; all users (/AllUsers on the command line, or the choice on the first page),
; with a Start-menu entry, "Open with" on JPEG files, Explorer's context-menu
; entries on .jpg and .jpeg files (a "Quillon" submenu) and on folders, each
; passing the chosen file to the command line; the uninstaller removes all of it.

Unicode true
!define PRODUCT "Quillon"
!define PUBLISHER "Harnwick"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillon"
!define MENU_KEY "Quillon"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!if "${ARCH}" == "x86_64"
  !define MULTIUSER_USE_PROGRAMFILES64
!endif
!include MultiUser.nsh
!include MUI2.nsh
!include x64.nsh

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
!define MUI_ICON "quillon.ico"
!define MUI_UNICON "quillon.ico"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString RotateRight ${LANG_ENGLISH} "Rotate Right"
LangString RotateRight ${LANG_GERMAN} "Rechts drehen"
LangString RotateLeft ${LANG_ENGLISH} "Rotate Left"
LangString RotateLeft ${LANG_GERMAN} "Links drehen"
LangString Rotate180 ${LANG_ENGLISH} "Rotate 180"
LangString Rotate180 ${LANG_GERMAN} "Um 180° drehen"
LangString FlipHorizontal ${LANG_ENGLISH} "Flip Horizontal"
LangString FlipHorizontal ${LANG_GERMAN} "Horizontal spiegeln"
LangString FlipVertical ${LANG_ENGLISH} "Flip Vertical"
LangString FlipVertical ${LANG_GERMAN} "Vertikal spiegeln"
LangString AutoRotate ${LANG_ENGLISH} "Auto-rotate"
LangString AutoRotate ${LANG_GERMAN} "Automatisch drehen"
LangString AutoRotateFolder ${LANG_ENGLISH} "Auto-rotate folder (Quillon)"
LangString AutoRotateFolder ${LANG_GERMAN} "Ordner automatisch drehen (Quillon)"
LangString OpenWith ${LANG_ENGLISH} "Open with Quillon"
LangString OpenWith ${LANG_GERMAN} "Mit Quillon öffnen"

Function .onInit
  !if "${ARCH}" == "x86_64"
    SetRegView 64
  !endif
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !if "${ARCH}" == "x86_64"
    SetRegView 64
  !endif
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; One entry of the submenu: KEY, its caption, the switches before the file.
!macro MenuEntry TYPE KEY CAPTION SWITCHES
  WriteRegStr SHCTX "Software\Classes\SystemFileAssociations\${TYPE}\shell\${MENU_KEY}\shell\${KEY}" "MUIVerb" "${CAPTION}"
  WriteRegStr SHCTX "Software\Classes\SystemFileAssociations\${TYPE}\shell\${MENU_KEY}\shell\${KEY}\command" "" '"$INSTDIR\quill.exe" ${SWITCHES} "%1"'
!macroend

!macro JpegMenu TYPE
  WriteRegStr SHCTX "Software\Classes\SystemFileAssociations\${TYPE}\shell\${MENU_KEY}" "MUIVerb" "${PRODUCT}"
  WriteRegStr SHCTX "Software\Classes\SystemFileAssociations\${TYPE}\shell\${MENU_KEY}" "SubCommands" ""
  WriteRegStr SHCTX "Software\Classes\SystemFileAssociations\${TYPE}\shell\${MENU_KEY}" "Icon" '"$INSTDIR\quill.exe",0'
  !insertmacro MenuEntry ${TYPE} "1RotateRight" "$(RotateRight)" "-r"
  !insertmacro MenuEntry ${TYPE} "2RotateLeft" "$(RotateLeft)" "-l"
  !insertmacro MenuEntry ${TYPE} "3Rotate180" "$(Rotate180)" "-u"
  !insertmacro MenuEntry ${TYPE} "4FlipHorizontal" "$(FlipHorizontal)" "-h"
  !insertmacro MenuEntry ${TYPE} "5FlipVertical" "$(FlipVertical)" "-v"
  !insertmacro MenuEntry ${TYPE} "6AutoRotate" "$(AutoRotate)" "-auto"
  WriteRegStr SHCTX "Software\Classes\${TYPE}\OpenWithList\quill.exe" "" ""
!macroend

Section "Quillon"
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quill.exe"

  ; "Open with": the program, the file types it opens.
  WriteRegStr SHCTX "Software\Classes\Applications\quill.exe" "FriendlyAppName" "$(OpenWith)"
  WriteRegStr SHCTX "Software\Classes\Applications\quill.exe\SupportedTypes" ".jpg" ""
  WriteRegStr SHCTX "Software\Classes\Applications\quill.exe\SupportedTypes" ".jpeg" ""
  WriteRegStr SHCTX "Software\Classes\Applications\quill.exe\shell\open\command" "" '"$INSTDIR\quill.exe" "%1"'
  !insertmacro JpegMenu ".jpg"
  !insertmacro JpegMenu ".jpeg"
  WriteRegStr SHCTX "Software\Classes\Directory\shell\Quillon.AutoRotate" "MUIVerb" "$(AutoRotateFolder)"
  WriteRegStr SHCTX "Software\Classes\Directory\shell\Quillon.AutoRotate" "Icon" '"$INSTDIR\quill.exe",0'
  WriteRegStr SHCTX "Software\Classes\Directory\shell\Quillon.AutoRotate\command" "" '"$INSTDIR\quill.exe" -auto "%1"'

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quill.exe",0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  DeleteRegKey SHCTX "Software\Classes\SystemFileAssociations\.jpg\shell\${MENU_KEY}"
  DeleteRegKey SHCTX "Software\Classes\SystemFileAssociations\.jpeg\shell\${MENU_KEY}"
  DeleteRegKey SHCTX "Software\Classes\.jpg\OpenWithList\quill.exe"
  DeleteRegKey SHCTX "Software\Classes\.jpeg\OpenWithList\quill.exe"
  DeleteRegKey SHCTX "Software\Classes\Applications\quill.exe"
  DeleteRegKey SHCTX "Software\Classes\Directory\shell\Quillon.AutoRotate"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The program's own files only: what the person put in the folder stays.
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\lang"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\quill.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
