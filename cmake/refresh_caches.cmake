# Refreshes the desktop's caches after a direct install or uninstall (not
# one staged with DESTDIR for a package, whose manager does this), so that
# the menu entry, its file types and the icons show up or go at once.
# Missing tools are no error. DATADIR: the full share folder.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(QUILL_UPDATE_DESKTOP_DATABASE update-desktop-database)
  find_program(QUILL_UPDATE_ICON_CACHE gtk-update-icon-cache)
  if(QUILL_UPDATE_DESKTOP_DATABASE AND IS_DIRECTORY "${DATADIR}/applications")
    execute_process(COMMAND "${QUILL_UPDATE_DESKTOP_DATABASE}" -q "${DATADIR}/applications")
  endif()
  if(QUILL_UPDATE_ICON_CACHE AND EXISTS "${DATADIR}/icons/hicolor/index.theme")
    execute_process(COMMAND "${QUILL_UPDATE_ICON_CACHE}" -q -t -f "${DATADIR}/icons/hicolor" ERROR_QUIET)
  endif()
endif()
