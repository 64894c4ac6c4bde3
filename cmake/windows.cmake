# The Windows build, cross-compiled with MinGW-w64 against the libraries
# tools/windows.sh builds (configure with the prefix's qt-cmake). It holds the
# command line (quill.exe with the transform library and the core) and the
# tests of the Windows file services, which run under Wine. Everything lives
# in one folder, as it is shipped: the program, its DLLs, "lang".

# Windows 10's API, UTF-16 everywhere; the shared layers' POSIX file calls
# go to the wide API (system/win/posix_win.h), and the POSIX headers that
# MinGW lacks come from system/win/include.
add_compile_definitions(_WIN32_WINNT=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/system/win/posix_win.h")
include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/system/win/include)
include(GNUInstallDirs)
set(QUILL_INSTALL_PRIVATELIBDIR ${CMAKE_INSTALL_BINDIR})
set(QUILL_INSTALL_FULL_PRIVATELIBDIR ${CMAKE_INSTALL_FULL_BINDIR})

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
find_package(ZLIB REQUIRED)
set(CMAKE_AUTOMOC ON)
add_compile_definitions(QUILL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} QUILL_VERSION_MINOR=${PROJECT_VERSION_MINOR})

# One folder, as shipped: DLLs are found beside the program.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_subdirectory(system)
add_subdirectory(jpeg)
add_subdirectory(core)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_subdirectory(window)

# The icon, the manifest (per-monitor DPI awareness v2, long paths, UTF-8 as
# the code page) and the version resource.
enable_language(RC)
# A windowed program: the window and the runs from Explorer open no console;
# started from one, it writes there (system/win/console_win.h).
add_executable(quill WIN32 quill.cpp resources/windows/quill.rc)
target_link_libraries(quill PRIVATE quill_core)
add_dependencies(quill quill_window)

file(GLOB QUILL_LANGUAGE_FILES ${CMAKE_SOURCE_DIR}/lang/*.lng)
add_custom_target(quill_lang ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lang
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILL_LANGUAGE_FILES} ${CMAKE_BINARY_DIR}/lang
  DEPENDS ${QUILL_LANGUAGE_FILES})

# The folders of the MinGW runtime DLLs (libstdc++, libgcc_s, libwinpthread),
# which go beside the program.
set(QUILL_MINGW_RUNTIME_DLLS)
set(QUILL_MINGW_RUNTIME_PATH)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
    get_filename_component(found "${found}" REALPATH)
    list(APPEND QUILL_MINGW_RUNTIME_DLLS ${found})
    get_filename_component(folder "${found}" DIRECTORY)
    list(APPEND QUILL_MINGW_RUNTIME_PATH ${folder})
  endif()
endforeach()
list(REMOVE_DUPLICATES QUILL_MINGW_RUNTIME_PATH)

if(QUILL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  add_executable(quill_windows_tests tests/windows/test_files_win.cpp)
  target_link_libraries(quill_windows_tests PRIVATE quill_system_files GTest::gtest_main)
  target_include_directories(quill_windows_tests PRIVATE system/win)
  # Run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), which finds the MinGW
  # runtime DLLs through WINEPATH.
  add_test(NAME windows_files COMMAND quill_windows_tests)
  add_executable(quill_windows_platform_tests tests/windows/test_platform_win.cpp)
  target_link_libraries(quill_windows_platform_tests PRIVATE quill_system GTest::gtest_main)
  add_test(NAME windows_platform COMMAND quill_windows_platform_tests)
  string(REPLACE ";" "\\;" wine_path "${QUILL_MINGW_RUNTIME_PATH}")
  set_tests_properties(windows_files windows_platform PROPERTIES ENVIRONMENT "WINEPATH=${wine_path};WINEDEBUG=-all")
endif()

# What the program needs beside it: the Qt DLLs and plugins, exiv2 and
# nettle, the MinGW runtime. The build folder is then the shipped folder.
set(QUILL_RUNTIME_DLLS ${QUILL_MINGW_RUNTIME_DLLS} ${QUILL_WINDOWS_PREFIX}/bin/libexiv2.dll
                       ${QUILL_WINDOWS_PREFIX}/bin/libnettle-8.dll)
foreach(module Core Gui Widgets)
  list(APPEND QUILL_RUNTIME_DLLS ${QUILL_WINDOWS_PREFIX}/bin/Qt6${module}.dll)
endforeach()
add_custom_target(quill_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILL_RUNTIME_DLLS} ${CMAKE_BINARY_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/platforms ${CMAKE_BINARY_DIR}/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILL_WINDOWS_PREFIX}/plugins/platforms/qwindows.dll
          ${QUILL_WINDOWS_PREFIX}/plugins/platforms/qoffscreen.dll ${CMAKE_BINARY_DIR}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILL_WINDOWS_PREFIX}/plugins/styles/qwindowsvistastyle.dll
          ${CMAKE_BINARY_DIR}/styles)

# The shared tests that need no Linux-only service, built from the same
# sources as on Linux (a test that needs a Linux tool, such as jpegtran as
# the oracle, skips itself where the tool is missing). One executable each,
# run under Wine in the program's folder.
if(QUILL_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_library(quill_testsupport STATIC tests/support/test_support.cpp tests/support/test_support_win.cpp
                                       tests/support/recording_dialogs.cpp tests/support/test_main.cpp)
  target_include_directories(quill_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(quill_testsupport PUBLIC GTest::gtest quill_system Qt6::Core PkgConfig::TURBOJPEG)
  target_compile_definitions(quill_testsupport PUBLIC
    QUILL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QUILL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUILL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # A case that needs a FIFO, another user, a mode of other users, a
  # symbolic link (Wine makes none), fork or the crash hooks of the POSIX
  # safe-replace layer is left out there; the program runs as a second
  # process (QProcess), with the offscreen platform where nobody is to be
  # asked. Not yet here: the safe-replace tests, built on those throughout;
  # the main window's tests follow below.
  set(QUILL_SHARED_TESTS
    "test_jpeg_meta|quill_jpeg"
    "test_quillxf|quillxf quill_jpeg PkgConfig::TURBOJPEG"
    "test_language_files|quill_core"
    "test_batch_runner|quill_system"
    "test_user_dialogs|quill_system"
    "test_settings|quill_core"
    "test_thumbnail|quill_window_parts"
    "test_thumbnail_store|quill_window_parts"
    "test_thumbform|quill_window_parts Qt6::Test"
    "test_exif_display|quill_window_parts Qt6::Test"
    "test_lang|quill_core"
    "test_thumbnail_cache|quill_thumbnail_cache PkgConfig::SQLITE3"
    "test_cli|quill_jpeg"
    "test_autorotate|quill_core"
    "test_common|quill_core"
    "test_sidecars|quill_core"
    "test_undo_store|quill_system")
  foreach(entry ${QUILL_SHARED_TESTS})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 libs)
    separate_arguments(libs)
    add_executable(${name} tests/${name}.cpp)
    if("Qt6::Test" IN_LIST libs)
      target_sources(${name} PRIVATE tests/support/gui_environment.cpp)  # the QApplication
    endif()
    target_link_libraries(${name} PRIVATE quill_testsupport ${libs})
    add_dependencies(${name} quill quill_lang quill_runtime)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPATH=${wine_path}\;${QUILL_WINDOWS_PREFIX}/bin;WINEDEBUG=-all;QT_QPA_PLATFORM=offscreen"
                                            TIMEOUT 600)
  endforeach()

  # The main window's tests, on Qt's offscreen platform, several sources to
  # a program. They build for Windows, but under Wine 89 of their 143 cases
  # pass so far (the rest wait on paths written with both separators,
  # symbolic links Wine cannot make, the jpegtran oracle and the offscreen
  # platform's missing fonts), so they are registered only on request.
  # The photo list's own test runs always.
  option(QUILL_WINDOWS_WINDOW_TESTS "Run the main window's tests under Wine too" OFF)
  add_library(quill_testsupport_gui OBJECT tests/support/gui_environment.cpp tests/support/gui_driver.cpp)
  target_link_libraries(quill_testsupport_gui PUBLIC quill_testsupport Qt6::Widgets Qt6::Test quill_window_parts)
  set(QUILL_WINDOW_TESTS "test_photo_list|test_photo_list")
  if(QUILL_WINDOWS_WINDOW_TESTS)
    list(APPEND QUILL_WINDOW_TESTS
      "test_gui|test_gui_grid test_gui_load test_gui_pictures test_gui_translate test_gui_progress"
      "test_gui_commands|test_gui_select test_gui_commands test_gui_input"
      "test_gui_viewer|test_gui_viewer"
      "test_gui_undo|test_gui_undo"
      "test_gui_opts|test_gui_navigate test_gui_options test_gui_settings")
  endif()
  foreach(entry ${QUILL_WINDOW_TESTS})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 sources)
    separate_arguments(sources)
    list(TRANSFORM sources PREPEND tests/)
    list(TRANSFORM sources APPEND .cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE quill_testsupport quill_testsupport_gui quill_window_parts Qt6::Test)
    add_dependencies(${name} quill quill_lang quill_runtime)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPATH=${wine_path}\;${QUILL_WINDOWS_PREFIX}/bin;WINEDEBUG=-all;QT_QPA_PLATFORM=offscreen"
                                            TIMEOUT 900)
  endforeach()
endif()
