# Desktop integration: the menu entry, the AppStream metainfo, the icons,
# the man page, and the context-menu actions of the file managers. Included
# from the top-level CMakeLists.txt after include(GNUInstallDirs).

set(QUILL_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/../resources)
set(QUILL_FILE_MANAGERS ${QUILL_RESOURCES}/file-managers)

install(FILES ${QUILL_RESOURCES}/quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILL_RESOURCES}/org.example.quillon.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${QUILL_RESOURCES}/quill.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUILL_RESOURCES}/quill.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quill)

# The program icon at every size themes look for, and the actions' own icons.
install(FILES ${QUILL_RESOURCES}/icons/quillon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${QUILL_RESOURCES}/icons/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        FILES_MATCHING PATTERN "*.png")
file(GLOB QUILL_ACTION_ICONS ${QUILL_RESOURCES}/icons/actions/*.svg)
install(FILES ${QUILL_ACTION_ICONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Right-click actions on photos and folders, where each file manager reads
# them system-wide: Nemo, Dolphin, Caja and PCManFM-Qt (FileManager-Actions),
# and Nautilus through its Python extensions.
file(GLOB QUILL_NEMO_ACTIONS ${QUILL_FILE_MANAGERS}/nemo/*.nemo_action)
install(FILES ${QUILL_NEMO_ACTIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
file(GLOB QUILL_DOLPHIN_MENUS ${QUILL_FILE_MANAGERS}/dolphin/*.desktop)
install(FILES ${QUILL_DOLPHIN_MENUS} DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
file(GLOB QUILL_FMA_ACTIONS ${QUILL_FILE_MANAGERS}/file-manager-actions/*.desktop)
install(FILES ${QUILL_FMA_ACTIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/file-manager/actions)
install(FILES ${QUILL_FILE_MANAGERS}/nautilus/quillon.py DESTINATION ${CMAKE_INSTALL_DATADIR}/nautilus-python/extensions)

# "make uninstall" (or "cmake --build build --target uninstall") removes what
# the last install placed, as listed in install_manifest.txt.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing what the install placed")
