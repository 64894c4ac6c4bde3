# The Windows build, cross-compiled with MinGW-w64 against the libraries
# tools/windows.sh builds. The port goes layer by layer; so far it holds the
# file services of system/ and their tests, which run under Wine.

add_subdirectory(system)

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
  string(REPLACE ";" "\\;" wine_path "${QUILL_MINGW_RUNTIME_PATH}")
  set_tests_properties(windows_files PROPERTIES ENVIRONMENT "WINEPATH=${wine_path};WINEDEBUG=-all")
endif()
