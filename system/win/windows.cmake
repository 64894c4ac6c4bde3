# The file services on Windows: wide paths, reading, the safe replace with
# ReplaceFileW, file times with the creation time, the read-only attribute.
add_library(quill_system_files STATIC
  win/win_path.cpp
  win/file_types_win.cpp
  win/file_read_win.cpp
  win/file_ops_win.cpp
  win/safe_replace_win.cpp)
target_include_directories(quill_system_files PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win)
# Windows 10's API (GetFinalPathNameByHandleW, ReplaceFileW), UTF-16 everywhere.
target_compile_definitions(quill_system_files PUBLIC _WIN32_WINNT=0x0A00 UNICODE _UNICODE)
