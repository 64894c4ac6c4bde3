# The first step of every install: notes the folders it is about to make
# (those of QUILL_INSTALL_FOLDERS that do not exist, with their parents up to
# the first that does) and which of the desktop's caches in DATADIR exist,
# so that the uninstall removes what this install made and nothing else.
# The notes of an earlier install into the same place are kept: what that
# one made, this one finds there. An install staged with DESTDIR (for a
# package, whose manager knows what it made) notes nothing.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
include(${QUILL_INSTALL_FOLDERS_FILE})
set(root "${CMAKE_INSTALL_PREFIX}")
set(made "")
if(EXISTS "${QUILL_INSTALL_RECORD}")
  file(STRINGS "${QUILL_INSTALL_RECORD}" earlier)
  list(POP_FRONT earlier earlierRoot)
  if(earlierRoot STREQUAL "${root}")
    set(made ${earlier})
  endif()
endif()
foreach(folder IN LISTS QUILL_INSTALL_FOLDERS)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  while(NOT IS_DIRECTORY "${folder}" AND NOT folder STREQUAL "/")
    list(APPEND made "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
string(REPLACE ";" "\n" lines "${root};${made}")
file(WRITE "${QUILL_INSTALL_RECORD}" "${lines}\n")

# A cache that a refresh at the end makes anew belongs to this install
# (refresh_caches.cmake adds it to the manifest).
set(QUILL_CACHES_BEFORE "")
foreach(cache IN ITEMS "${DATADIR}/applications/mimeinfo.cache" "${DATADIR}/icons/hicolor/icon-theme.cache")
  if(EXISTS "${cache}")
    list(APPEND QUILL_CACHES_BEFORE "${cache}")
  endif()
endforeach()
