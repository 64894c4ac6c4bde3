# Desktop integration: the menu entry with its file-manager actions, the man
# page and the program icon. Included from the top-level CMakeLists.txt after
# include(GNUInstallDirs).

set(QUILL_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/../resources)

install(FILES ${QUILL_RESOURCES}/quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILL_RESOURCES}/quill.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUILL_RESOURCES}/quill.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quill)
install(FILES ${QUILL_RESOURCES}/icons/quillon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# A direct install (not one staged for a package, whose manager does this)
# refreshes the desktop's caches, so that the menu entry, its file types and
# the icon show up at once. Missing tools are no error.
install(CODE "set(QUILL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    if(NOT IS_ABSOLUTE "${QUILL_DATADIR}")
      set(QUILL_DATADIR "${CMAKE_INSTALL_PREFIX}/${QUILL_DATADIR}")
    endif()
    find_program(QUILL_UPDATE_DESKTOP_DATABASE update-desktop-database)
    find_program(QUILL_UPDATE_ICON_CACHE gtk-update-icon-cache)
    if(QUILL_UPDATE_DESKTOP_DATABASE)
      execute_process(COMMAND "${QUILL_UPDATE_DESKTOP_DATABASE}" -q "${QUILL_DATADIR}/applications")
    endif()
    if(QUILL_UPDATE_ICON_CACHE AND EXISTS "${QUILL_DATADIR}/icons/hicolor")
      execute_process(COMMAND "${QUILL_UPDATE_ICON_CACHE}" -q -t -f "${QUILL_DATADIR}/icons/hicolor" ERROR_QUIET)
    endif()
  endif()
]])
