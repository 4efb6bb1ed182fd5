// Names and paths that reach a device instead of a file on Windows: the
// reserved names (CON, NUL.txt, COM1.csv, ...) in every folder and the
// device forms (\\.\pipe\x, \\.\COM1), refused by the path guard in both
// modes before anything is opened; and the file layer, which reads, copies
// and writes only files on disk whatever path it is handed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_table.h"
#include "commands.h"
#include "path_guard_cases.h"
#include "platform/file_calls_win32.h"
#include "platform/fs.h"
#include "scanner.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::GuardCase;
using test::TempDir;
using test::win32::long_name;

// A named pipe with room for one client, standing for any device that a
// look would open (a pipe's server sees every open; a serial port may wait).
class OneClientPipe {
 public:
  OneClientPipe()
      : name_("\\\\.\\pipe\\kavri-test-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(next_number())) {
    server_ = CreateNamedPipeW(platform::win32::widen(name_).c_str(),
                               PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  }
  ~OneClientPipe() {
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }
  OneClientPipe(const OneClientPipe&) = delete;
  OneClientPipe& operator=(const OneClientPipe&) = delete;

  bool ok() const { return server_ != INVALID_HANDLE_VALUE; }
  const std::string& name() const { return name_; }

  // Whether the one instance is still free, that is, nobody has opened the
  // pipe yet: once a client has come (and gone), the next one is told the
  // pipe is busy until the server lets it go.
  bool never_opened() const {
    HANDLE client = CreateFileW(platform::win32::widen(name_).c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return false;
    CloseHandle(client);
    return true;
  }

 private:
  static unsigned next_number() {
    static unsigned number = 0;
    return ++number;
  }

  std::string name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

TEST(Win32DeviceNames, RefusedInBothModesBeforeAnythingIsOpened) {
  TempDir tmp;
  const std::string plain = long_name(tmp.path());
  // Names that only look like device names are files like any other.
  test::make_files(tmp.path(), {"docs\\notes.txt", "docs\\CONSOLE.pdf", "docs\\NULL.txt",
                                "docs\\COM10.csv", "docs\\xcon.md", "docs\\LPT.pdf",
                                "docs\\com1x.txt", "docs\\CONIN.txt", "docs\\con_log.txt"});

  std::vector<GuardCase> cases;
  for (const char* name : {"CON.pdf", "NUL.txt", "COM1.csv", "AUX.md", "LPT1.pdf", "CONIN$.txt",
                           "CONOUT$.json", "COM\xC2\xB9.txt", "LPT\xC2\xB3.pdf", "PRN", "nul",
                           "Con .txt", "aux. .md", "com0.pdf", "lpt9.report.txt", "nUl.tar.png"}) {
    for (const bool is_export : {true, false}) {
      cases.push_back(
          {name, "$P\\docs\\" + std::string(name), is_export, false, "Invalid file name"});
    }
  }
  for (const char* name : {"CONSOLE.pdf", "NULL.txt", "COM10.csv", "xcon.md", "LPT.pdf",
                           "com1x.txt", "CONIN.txt", "con_log.txt"}) {
    const std::string path = "$P\\docs\\" + std::string(name);
    cases.push_back({name, path, false, true, "$R\\docs\\" + std::string(name)});
    cases.push_back({name, path, true, true, "$R\\docs\\" + std::string(name)});
  }
  const std::string drive_form = "\\\\.\\" + plain + "\\docs\\notes.txt";
  const std::vector<GuardCase> forms = {
      {"a pipe", "\\\\.\\pipe\\kavri-none", false, false, "Invalid file name"},
      {"a serial port", "\\\\.\\COM1", false, false, "Invalid file name"},
      {"a serial port, export", "\\\\.\\COM1", true, false, "Invalid file name"},
      {"the raw volume", "\\\\.\\C:", false, false, "Invalid file name"},
      {"the console through the extended form", "\\\\?\\CONOUT$", true, false, "Invalid file name"},
      {"a device of the object space", "\\\\?\\GLOBALROOT\\Device\\Null", false, false,
       "Invalid file name"},
      {"the object-space prefix", "\\??\\pipe\\kavri-none", false, false, "Invalid file name"},
      {"forward slashes", "//./nul", false, false, "Invalid file name"},
      {"a device name in an extended path", "$R\\docs\\nul.txt", true, false, "Invalid file name"},
      {"a drive in device form is a file system", drive_form, false, true, "$R\\docs\\notes.txt"},
      {"the extended form of a file", "$R\\docs\\notes.txt", false, true, "$R\\docs\\notes.txt"},
  };
  cases.insert(cases.end(), forms.begin(), forms.end());
  test::check_guard_cases(cases, {{"$R", "\\\\?\\" + plain}, {"$P", plain}});
  for (const char* never : {"docs\\CON.pdf", "docs\\NUL.txt", "docs\\PRN"}) {
    EXPECT_FALSE(fs::exists(L"\\\\?\\" + fs::path(plain).wstring() + L"\\" +
                            platform::path_from_utf8(never).wstring()))
        << never;
  }

  // A file that lies on disk under a device name (made through the extended
  // form) is refused too, by either spelling.
  const std::wstring stored = L"\\\\?\\" + fs::path(plain).wstring() + L"\\docs\\CON.pdf";
  HANDLE h = CreateFileW(stored.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
  test::check_guard_cases(
      {
          {"stored under a device name, extended", "$R\\docs\\CON.pdf", false, false,
           "Invalid file name"},
          {"stored under a device name, plain", "$P\\docs\\CON.pdf", false, false,
           "Invalid file name"},
      },
      {{"$R", "\\\\?\\" + plain}, {"$P", plain}});
  DeleteFileW(stored.c_str());
}

class Win32DevicePaths : public test::CommandsTest {
 protected:
  void SetUp() override {
    base_ = long_name(tmp_.path());
    CommandsTest::SetUp();
  }
};

TEST_F(Win32DevicePaths, NoCommandOpensAPipeNamedByThePage) {
  put("docs\\notes.txt", "notes");
  OneClientPipe pipe;
  ASSERT_TRUE(pipe.ok()) << GetLastError();
  const std::string quoted_pipe = test::quoted(pipe.name());
  const std::string notes = test::quoted(path("docs\\notes.txt"));
  test::run_table(
      state_, {
                  {"read as text", "read_text_file", "{\"path\":" + quoted_pipe + "}", false,
                   "Invalid file name"},
                  {"read as bytes", "read_binary_file", "{\"path\":" + quoted_pipe + "}", false,
                   "Invalid file name"},
                  {"opened in its application", "open_file_in_default_app",
                   "{\"filePath\":" + quoted_pipe + "}", false, "Invalid file name"},
                  {"copied from", "copy_file_to",
                   "{\"sourcePath\":" + quoted_pipe +
                       ",\"destPath\":" + test::quoted(path("docs\\out.txt")) + "}",
                   false, "Invalid file name"},
                  {"copied to", "copy_file_to",
                   "{\"sourcePath\":" + notes + ",\"destPath\":" + quoted_pipe + "}", false,
                   "Invalid file name"},
                  {"written", "save_export_file", "{\"path\":" + quoted_pipe + ",\"data\":[1,2]}",
                   false, "Invalid file name"},
              });
  EXPECT_TRUE(pipe.never_opened());
  EXPECT_FALSE(fs::exists(path("docs\\out.txt")));
}

// Records the name of every file the file layer opens (to look, read or
// write) for as long as it lives, and lets each open go on to the system.
class OpenRecorder {
 public:
  OpenRecorder() : saved_(platform::win32::file_calls()) {
    opened().clear();
    platform::win32::file_calls().create_file = &create_file;
  }
  ~OpenRecorder() { platform::win32::file_calls() = saved_; }
  OpenRecorder(const OpenRecorder&) = delete;
  OpenRecorder& operator=(const OpenRecorder&) = delete;

  // The names opened since the last take, oldest first.
  std::vector<std::string> take() {
    std::vector<std::string> names;
    names.swap(opened());
    return names;
  }

 private:
  static std::vector<std::string>& opened() {
    static std::vector<std::string> names;
    return names;
  }
  static HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
    opened().push_back(platform::win32::narrow(name));
    return CreateFileW(name, access, share, security, disposition, flags, template_file);
  }

  platform::win32::FileCalls saved_;
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class Win32DeviceForms : public test::CommandsTest {
 protected:
  void SetUp() override {
    base_ = long_name(tmp_.path());
    CommandsTest::SetUp();
  }
  Result<std::string> call(const std::string& command, const std::string& key,
                           const std::string& value, const std::string& extra = "") {
    return dispatch_command(state_, command,
                            "{\"" + key + "\":" + test::quoted(value) + extra + "}");
  }
};

// Every command that takes a path judges a device form before it opens
// anything: read as Windows reads it, the path names a pipe, a port, a disk
// or a console, however it is spelled.
TEST_F(Win32DeviceForms, AreJudgedAsWindowsReadsThemBeforeAnyOpen) {
  put("docs\\notes.txt", "notes");
  OneClientPipe pipe;
  ASSERT_TRUE(pipe.ok()) << GetLastError();
  const std::string pipe_name = pipe.name().substr(pipe.name().rfind('\\') + 1);
  const std::string drive = base_.substr(0, 2);  // "C:"
  const std::string below_drive = base_.substr(3);

  // Forms whose meaning after Windows' own normalisation is a device.
  const std::vector<std::string> devices = {
      "\\\\.\\" + drive + "\\..\\pipe\\" + pipe_name,
      "\\\\.\\UNC\\..\\pipe\\" + pipe_name,
      "//./" + drive + "/../pipe/" + pipe_name,
      "\\\\./" + drive + "\\k\\.\\..\\..\\pipe/" + pipe_name,
      "//?/" + drive + "/../pipe/" + pipe_name,
      // More ".." than there are folders: the device root stops them.
      "\\\\.\\" + drive + "\\" + below_drive + repeated("\\..", 40) + "\\pipe\\" + pipe_name,
      "\\\\?\\" + drive + "\\..\\pipe\\" + pipe_name,
      "\\\\.\\pipe\\" + pipe_name,
      "\\\\.\\PhysicalDrive0",
      "\\\\.\\" + drive + "\\k\\..\\..\\COM1:x.csv",
      "\\\\.\\COM1",
      "\\\\.\\" + drive,
      base_ + "\\docs\\NUL",
      base_ + "\\docs\\NUL:",
      base_ + "\\docs\\COM1:",
      base_ + "\\docs\\CON:",
      base_ + "\\docs\\LPT1:report.pdf",
      base_ + "\\docs\\CONOUT$:",
      base_ + "\\docs\\PRN::$DATA",
      base_ + "\\docs\\aux .csv:stream",
      base_ + "\\docs\\k\\..\\..\\docs\\nul:.txt",
  };
  struct Entry {
    const char* name;
    std::function<Result<std::string>(const std::string&)> call;
    std::string refusal;
  };
  const std::vector<Entry> entries = {
      {"read_binary_file",
       [&](const std::string& p) { return call("read_binary_file", "path", p); },
       "Invalid file name"},
      {"read_text_file", [&](const std::string& p) { return call("read_text_file", "path", p); },
       "Invalid file name"},
      {"save_export_file",
       [&](const std::string& p) { return call("save_export_file", "path", p, ",\"data\":[1]"); },
       "Invalid file name"},
      {"open_file_in_default_app",
       [&](const std::string& p) { return call("open_file_in_default_app", "filePath", p); },
       "Invalid file name"},
      {"scan_directory", [&](const std::string& p) { return call("scan_directory", "dirPath", p); },
       "Source directory does not exist or is not a directory"},
      {"open_folder_in_explorer",
       [&](const std::string& p) { return call("open_folder_in_explorer", "folderPath", p); },
       "Target must be an existing directory"},
  };
  OpenRecorder recorder;
  for (const auto& device : devices) {
    for (const auto& entry : entries) {
      SCOPED_TRACE(std::string(entry.name) + " " + device);
      auto result = entry.call(device);
      ASSERT_FALSE(result.ok()) << *result;
      EXPECT_EQ(result.error(), entry.refusal);
      EXPECT_EQ(recorder.take(), std::vector<std::string>{}) << "opened before judged";
    }
  }
  EXPECT_TRUE(pipe.never_opened());

  // Forms that Windows reads as a place on a drive are files and folders
  // like any other, reached by the same normalisation.
  const std::string notes = "\\\\?\\" + base_ + "\\docs\\notes.txt";
  for (const auto& form : std::vector<std::string>{
           "\\\\.\\" + base_ + "\\docs\\notes.txt",
           "\\\\.\\" + base_ + "\\k\\..\\docs\\.\\notes.txt",
           "//./" + drive + "/" + below_drive + "/docs/notes.txt",
       }) {
    SCOPED_TRACE(form);
    auto read = call("read_text_file", "path", form);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "\"notes\"");
    auto listed = call("scan_directory", "dirPath", form.substr(0, form.rfind("notes.txt") - 1));
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_NE(listed->find("\"name\":\"notes.txt\""), std::string::npos) << *listed;
  }
  EXPECT_FALSE(recorder.take().empty());
  auto resolved = validate_safe_path("\\\\.\\" + base_ + "\\k\\..\\docs\\notes.txt", false);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(*resolved, notes);
}

// The file layer itself, given a device or pipe (as it could be, between
// the guard's look and the command's use), neither waits on it nor reads,
// copies or writes it.
TEST(Win32FileKinds, OnlyFilesOnDiskAreReadCopiedOrWritten) {
  TempDir tmp;
  const std::string dir = long_name(tmp.path());
  test::write_file(tmp / "source.txt", "content");
  const std::string source = dir + "\\source.txt";
  // A pipe's one instance is used up by the first open, so each call gets a
  // pipe of its own.
  std::vector<std::unique_ptr<OneClientPipe>> pipes;
  const auto fresh_pipe = [&pipes] {
    pipes.push_back(std::make_unique<OneClientPipe>());
    EXPECT_TRUE(pipes.back()->ok()) << GetLastError();
    return pipes.back()->name();
  };

  struct Case {
    const char* name;
    // Whether a pipe is tried too: reading and copying from one; a pipe as
    // a write target is left to the guard, which refuses every pipe path.
    bool pipe_too;
    std::function<Result<void>(const std::string& device)> call;
  };
  const std::vector<Case> cases = {
      {"read", true,
       [](const std::string& d) -> Result<void> {
         auto read = platform::read_whole_file(d);
         if (!read) return make_error(read.error());
         return {};
       }},
      {"copied from", true,
       [&](const std::string& d) { return platform::copy_file_replacing(d, dir + "\\copy.txt"); }},
      {"copied to", false,
       [&](const std::string& d) { return platform::copy_file_replacing(source, d); }},
      {"written", false,
       [](const std::string& d) { return platform::write_whole_file(d, "data"); }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> devices = {"NUL"};
    if (c.pipe_too) devices.push_back(fresh_pipe());
    for (const auto& device : devices) {
      SCOPED_TRACE(std::string(c.name) + " " + device);
      auto result = c.call(device);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), device + " is not a regular file");
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "copy.txt")) << "the destination is not touched";
  EXPECT_EQ(test::read_file(tmp / "source.txt"), "content");
}

TEST(Win32FileKinds, AReadLargerThanOneReplyIsRefusedUnread) {
  TempDir tmp;
  const fs::path big = tmp / "big.pdf";
  // Sized without writing: the file system keeps it sparse.
  HANDLE h = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(platform::kMaxWholeFileBytes) + 1;
  ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);

  const std::string path = long_name(tmp.path()) + "\\big.pdf";
  auto read = platform::read_whole_file(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), path + " is larger than 256 MiB, the most one reply may carry");

  // One byte less is read whole.
  h = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  size.QuadPart -= 1;
  ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  auto whole = platform::read_whole_file(path);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->size(), platform::kMaxWholeFileBytes);
}

}  // namespace
}  // namespace kavri
