// The Win32 calls by which the file layer opens and copies files, held in
// one table so that a test can stand between them and the system. Wine
// grants some calls that Windows refuses (CREATE_ALWAYS over a hidden file,
// a copy onto one); a test that puts Windows' documented refusals in front
// of Wine shows that the layer never depends on them. Only tests change it.
#pragma once

#include <windows.h>

namespace kavri::platform::win32 {

struct FileCalls {
  decltype(&CreateFileW) create_file = &CreateFileW;
  decltype(&CopyFileW) copy_file = &CopyFileW;
};

// The table every file operation of fs_win32.cpp goes through.
FileCalls& file_calls();

}  // namespace kavri::platform::win32
