// The file commands through dispatch_command on a real Windows tree: the
// system's file copy replacing a destination, replies and messages quoting
// the \\?\ form, and failures in Windows' own words with their codes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_table.h"
#include "commands.h"
#include "db.h"
#include "ipc_json.h"
#include "peers/loopback_peer.h"
#include "platform/file_calls_win32.h"
#include "runtime_manager.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::win32::os_text;

using test::all_bytes;
using test::quoted;

class Win32Commands : public test::CommandsTest {
 protected:
  void SetUp() override {
    plain_ = test::win32::long_name(tmp_.path());
    root_ = "\\\\?\\" + plain_;
    base_ = plain_;
    CommandsTest::SetUp();
  }

  // The resolved form replies quote.
  std::string resolved(const std::string& rel) const { return root_ + "\\" + rel; }
  void run_table(const std::vector<test::Expect>& cases) { test::run_table(state_, cases); }

  std::string plain_, root_;
};

TEST_F(Win32Commands, CopiesWithTheSystemCopyReplacingTheDestination) {
  put("src\\report.pdf", "new content");
  put("dst\\report.pdf", "old content that is longer");
  put("dst\\keep.txt", "precious");
  fs::create_directories(path("dst\\taken.pdf"));
  fs::create_directories(path("src\\folder.pdf"));
  const std::string src = quoted(path("src\\report.pdf"));
  auto copy = [](const std::string& from, const std::string& to) {
    return "{\"sourcePath\":" + from + ",\"destPath\":" + to + "}";
  };

  run_table({
      {"replaces an existing file", "copy_file_to", copy(src, quoted(path("dst\\report.pdf"))),
       true, "null"},
      {"creates a new file, forward slashes", "copy_file_to",
       copy(src, quoted(plain_ + "/dst/new.pdf")), true, "null"},
      {"source missing: destination not examined", "copy_file_to",
       copy("\"gone.pdf\"", "\"run.exe\""), false, "File does not exist: gone.pdf"},
      {"destination folder missing", "copy_file_to", copy(src, quoted(path("nowhere\\x.pdf"))),
       false, "Target directory does not exist"},
      {"destination .EXE", "copy_file_to", copy(src, quoted(path("dst\\x.EXE"))), false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {"destination is a folder", "copy_file_to", copy(src, quoted(path("dst\\taken.pdf"))), false,
       "Failed to copy file from " + resolved("src\\report.pdf") + " to " +
           resolved("dst\\taken.pdf") + ": " + os_text(ERROR_ACCESS_DENIED)},
      {"source is a folder", "copy_file_to",
       copy(quoted(path("src\\folder.pdf")), quoted(path("dst\\f.pdf"))), false,
       "Failed to copy file from " + resolved("src\\folder.pdf") + " to " + resolved("dst\\f.pdf") +
           ": " + os_text(ERROR_ACCESS_DENIED)},
      {"onto itself under another spelling: refused, not emptied", "copy_file_to",
       copy(quoted(path("dst\\keep.txt")), quoted(plain_ + "/SRC/../DST/KEEP.TXT")), false,
       "Failed to copy file from " + resolved("dst\\keep.txt") + " to " +
           resolved("dst\\keep.txt") + ": the source and the destination are the same file"},
  });
  EXPECT_EQ(read_file(path("dst\\report.pdf")), "new content");
  EXPECT_EQ(read_file(path("dst\\new.pdf")), "new content");
  EXPECT_EQ(read_file(path("dst\\keep.txt")), "precious");
  EXPECT_FALSE(fs::exists(path("dst\\x.EXE")));
  EXPECT_FALSE(fs::exists(path("dst\\f.pdf")));
  EXPECT_FALSE(fs::exists(path("nowhere")));

  // A hard link is the same file under another name: still refused intact.
  if (CreateHardLinkW(fs::path(path("dst\\alias.txt")).c_str(),
                      fs::path(path("dst\\keep.txt")).c_str(), nullptr)) {
    auto same =
        dispatch_command(state_, "copy_file_to",
                         copy(quoted(path("dst\\keep.txt")), quoted(path("dst\\alias.txt"))));
    ASSERT_FALSE(same.ok());
    EXPECT_NE(same.error().find("the same file"), std::string::npos) << same.error();
    EXPECT_EQ(read_file(path("dst\\keep.txt")), "precious");
  }
}

TEST_F(Win32Commands, ReadsFilesAndQuotesTheResolvedPath) {
  put("bytes.png", all_bytes());
  put("text.md", "line \"one\"\r\nzwei \\ drei\ttab é");
  put("latin1.txt", "caf\xe9");
  put("Upper.TXT", "upper");
  fs::create_directories(path("folder.pdf"));
  std::string every = "[";
  for (int i = 0; i < 256; ++i) every += (i ? "," : "") + std::to_string(i);
  every += "]";

  run_table({
      {"binary file, every byte value", "read_binary_file",
       "{\"path\":" + quoted(path("bytes.png")) + "}", true, every},
      {"text with CR LF kept", "read_text_file", "{\"path\":" + quoted(path("text.md")) + "}", true,
       "\"line \\\"one\\\"\\r\\nzwei \\\\ drei\\ttab é\""},
      {"another letter case finds the same file", "read_text_file",
       "{\"path\":" + quoted(path("upper.txt")) + "}", true, "\"upper\""},
      {"text that is not UTF-8", "read_text_file", "{\"path\":" + quoted(path("latin1.txt")) + "}",
       false,
       "Failed to read file " + resolved("latin1.txt") + ": stream did not contain valid UTF-8"},
      {"a folder that passes the guard", "read_binary_file",
       "{\"path\":" + quoted(path("folder.pdf")) + "}", false,
       "Failed to read binary file " + resolved("folder.pdf") + ": " +
           os_text(ERROR_ACCESS_DENIED)},
      {"missing, quoted as passed", "read_text_file", "{\"path\":\"C:/nope/../x.txt\"}", false,
       "File does not exist: C:/nope/../x.txt"},
  });
}

TEST_F(Win32Commands, SavesExports) {
  put("out\\existing.pdf", "something long");
  fs::create_directories(path("out\\dir.pdf"));

  run_table({
      {"empty data truncates", "save_export_file",
       "{\"path\":" + quoted(path("out\\existing.pdf")) + ",\"data\":[]}", true, "null"},
      {"new file", "save_export_file",
       "{\"path\":" + quoted(path("out\\new.png")) + ",\"data\":[0,13,10,255]}", true, "null"},
      {"executable refused", "save_export_file",
       "{\"path\":" + quoted(path("out\\run.Exe")) + ",\"data\":[77,90]}", false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {"write fails on a folder", "save_export_file",
       "{\"path\":" + quoted(path("out\\dir.pdf")) + ",\"data\":[1]}", false,
       "Failed to write export file " + resolved("out\\dir.pdf") + ": " +
           os_text(ERROR_ACCESS_DENIED)},
  });
  EXPECT_EQ(fs::file_size(path("out\\existing.pdf")), 0u);
  EXPECT_EQ(read_file(path("out\\new.png")), std::string("\x00\x0d\x0a\xff", 4));
  EXPECT_FALSE(fs::exists(path("out\\run.Exe")));
}

// Stands in front of the file layer's calls for the length of a test and
// puts the system's back after it.
class ScopedFileCalls {
 public:
  ScopedFileCalls() : saved_(platform::win32::file_calls()) {}
  ~ScopedFileCalls() { platform::win32::file_calls() = saved_; }
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  platform::win32::FileCalls saved_;
};

// Windows refuses to open an existing hidden or system file with
// CREATE_ALWAYS (or TRUNCATE_EXISTING) unless the call names those
// attributes too, refuses write access to a read-only file, and CopyFileW
// refuses a hidden or read-only destination; Wine (run as root here) allows
// all of these. For the length of a test these documented refusals stand in
// front of the file layer's calls.
class WindowsFileRules : ScopedFileCalls {
 public:
  WindowsFileRules() {
    platform::win32::file_calls().create_file = &create_file;
    platform::win32::file_calls().copy_file = &copy_file;
  }

 private:
  static HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
    const DWORD existing = GetFileAttributesW(name);
    const DWORD guarded = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
        existing != INVALID_FILE_ATTRIBUTES && (existing & guarded & ~flags) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if ((access & GENERIC_WRITE) != 0 && existing != INVALID_FILE_ATTRIBUTES &&
        (existing & FILE_ATTRIBUTE_READONLY) != 0 && (existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, template_file);
  }
  static BOOL WINAPI copy_file(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
    const DWORD existing = GetFileAttributesW(to);
    if (existing != INVALID_FILE_ATTRIBUTES &&
        (existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return CopyFileW(from, to, fail_if_exists);
  }
};

TEST_F(Win32Commands, HiddenAndSystemTargetsAreReplacedAndKeepTheirAttributes) {
  put("src\\report.pdf", "new content");
  const DWORD hidden = FILE_ATTRIBUTE_HIDDEN;
  const DWORD hidden_system = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  struct Target {
    const char* rel;
    DWORD attributes;
  };
  const std::vector<Target> targets = {{"out\\saved-hidden.pdf", hidden},
                                       {"out\\saved-system.pdf", hidden_system},
                                       {"out\\copied-hidden.pdf", hidden},
                                       {"out\\copied-system.pdf", hidden_system},
                                       {"out\\read-only.pdf", FILE_ATTRIBUTE_READONLY},
                                       {"out\\read-only-saved.pdf", FILE_ATTRIBUTE_READONLY}};
  for (const auto& t : targets) {
    put(t.rel, "old content, longer than the new");
    ASSERT_TRUE(SetFileAttributesW(fs::path(path(t.rel)).c_str(), t.attributes));
  }
  WindowsFileRules rules;
  // The rules bite: the call a naive writer makes is refused.
  EXPECT_EQ(platform::win32::file_calls().create_file(
                fs::path(path("out\\saved-hidden.pdf")).c_str(), GENERIC_WRITE, 0, nullptr,
                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);

  const std::string src = quoted(path("src\\report.pdf"));
  const std::string bytes = "[110,101,119]";  // "new"
  run_table({
      {"save over a hidden file", "save_export_file",
       "{\"path\":" + quoted(path("out\\saved-hidden.pdf")) + ",\"data\":" + bytes + "}", true,
       "null"},
      {"save over a hidden system file", "save_export_file",
       "{\"path\":" + quoted(path("out\\saved-system.pdf")) + ",\"data\":" + bytes + "}", true,
       "null"},
      {"copy over a hidden file", "copy_file_to",
       "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("out\\copied-hidden.pdf")) + "}",
       true, "null"},
      {"copy over a hidden system file", "copy_file_to",
       "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("out\\copied-system.pdf")) + "}",
       true, "null"},
      {"a read-only file stays protected from a copy", "copy_file_to",
       "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("out\\read-only.pdf")) + "}",
       false,
       "Failed to copy file from " + resolved("src\\report.pdf") + " to " +
           resolved("out\\read-only.pdf") + ": " + os_text(ERROR_ACCESS_DENIED)},
      {"and from a save", "save_export_file",
       "{\"path\":" + quoted(path("out\\read-only-saved.pdf")) + ",\"data\":" + bytes + "}", false,
       "Failed to write export file " + resolved("out\\read-only-saved.pdf") + ": " +
           os_text(ERROR_ACCESS_DENIED)},
  });
  EXPECT_EQ(read_file(path("out\\saved-hidden.pdf")), "new");
  EXPECT_EQ(read_file(path("out\\saved-system.pdf")), "new");
  EXPECT_EQ(read_file(path("out\\copied-hidden.pdf")), "new content");
  EXPECT_EQ(read_file(path("out\\copied-system.pdf")), "new content");
  EXPECT_EQ(read_file(path("out\\read-only.pdf")), "old content, longer than the new");
  EXPECT_EQ(read_file(path("out\\read-only-saved.pdf")), "old content, longer than the new");
  for (const auto& t : targets) {
    const DWORD now = GetFileAttributesW(fs::path(path(t.rel)).c_str());
    EXPECT_EQ(now & (hidden_system | FILE_ATTRIBUTE_READONLY), t.attributes) << t.rel;
  }
}

// A disk that takes a new file but none of its bytes: every file created
// new is handed back without write access, so its first write fails.
class NewFilesTakeNoBytes : ScopedFileCalls {
 public:
  NewFilesTakeNoBytes() { platform::win32::file_calls().create_file = &create_file; }

 private:
  static HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
    if (disposition == CREATE_NEW && (access & GENERIC_WRITE) != 0) access = GENERIC_READ;
    return CreateFileW(name, access, share, security, disposition, flags, template_file);
  }
};

// A save whose write fails leaves the previous export whole, or no file at
// all, and no temporary file beside it.
TEST_F(Win32Commands, AFailedExportLeavesThePreviousFileOrNothing) {
  const std::string previous = "date,account,amount\r\n2024-03-31,4000 Revenue,1200.00\r\n";
  put("out\\ledger.csv", previous);
  {
    NewFilesTakeNoBytes rules;
    run_table({
        {"over the previous export", "save_export_file",
         "{\"path\":" + quoted(path("out\\ledger.csv")) + ",\"data\":[48,49]}", false,
         "Failed to write export file " + resolved("out\\ledger.csv") + ": " +
             os_text(ERROR_ACCESS_DENIED)},
        {"a new export", "save_export_file",
         "{\"path\":" + quoted(path("out\\new.csv")) + ",\"data\":[48,49]}", false,
         "Failed to write export file " + resolved("out\\new.csv") + ": " +
             os_text(ERROR_ACCESS_DENIED)},
    });
  }
  EXPECT_EQ(read_file(path("out\\ledger.csv")), previous);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path("out"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"ledger.csv"});
  // Once the disk takes bytes again, the same save replaces the file.
  run_table(
      {{"once the disk works", "save_export_file",
        "{\"path\":" + quoted(path("out\\ledger.csv")) + ",\"data\":[48,49]}", true, "null"}});
  EXPECT_EQ(read_file(path("out\\ledger.csv")), "01");
}

TEST_F(Win32Commands, AFailedCopyLeavesNoEmptyDestinationBehind) {
  put("src\\locked.pdf", "held by another program");
  // Held open without sharing, as a program holding a document may: the
  // copy cannot read it.
  HANDLE held = CreateFileW(fs::path(path("src\\locked.pdf")).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  run_table({
      {"source locked", "copy_file_to",
       "{\"sourcePath\":" + quoted(path("src\\locked.pdf")) +
           ",\"destPath\":" + quoted(path("new.pdf")) + "}",
       false,
       "Failed to copy file from " + resolved("src\\locked.pdf") + " to " + resolved("new.pdf") +
           ": " + os_text(ERROR_SHARING_VIOLATION)},
  });
  CloseHandle(held);
  EXPECT_FALSE(fs::exists(path("new.pdf")));
}

TEST_F(Win32Commands, OpenersRefuseBeforeStartingAnything) {
  put("deck.pptx", "x");
  put("plain.txt", "x");
  fs::create_directories(path("folder"));
  run_table({
      {"empty folder text", "open_folder_in_explorer", "{\"folderPath\":\"\"}", false,
       "Invalid folder path"},
      {"null byte in folder", "open_folder_in_explorer", "{\"folderPath\":\"C:\\\\\\u0000\"}",
       false, "Invalid folder path"},
      {"a file is no folder", "open_folder_in_explorer",
       "{\"folderPath\":" + quoted(path("plain.txt")) + "}", false,
       "Target must be an existing directory"},
      {"missing folder", "open_folder_in_explorer", "{\"folderPath\":" + quoted(path("gone")) + "}",
       false, "Target must be an existing directory"},
      {"pptx refused by the guard", "open_file_in_default_app",
       "{\"filePath\":" + quoted(path("deck.pptx")) + "}", false,
       "Reading extension '.pptx' is not permitted by policy"},
      {"folder without extension", "open_file_in_default_app",
       "{\"filePath\":" + quoted(path("folder")) + "}", false, "Target must be an existing file"},
  });
}

}  // namespace
}  // namespace kavri

namespace kavri {
namespace {

// The daemon's settings and the host's database folder are not the page's
// to write, by whatever name they are reached; a key file keeps its
// protection under a second name; and a copy stops at the size one reply
// may carry, before the destination is touched.
TEST_F(Win32Commands, GuardsTheProgramsStateAndKeysAndCapsCopies) {
  test::ScopedEnv local("LOCALAPPDATA", path("local").c_str());
  test::ScopedEnv profile("USERPROFILE", path("home").c_str());
  test::ScopedEnv unset("KAVRI_DAEMON_DATA_DIR", nullptr);
  const std::string settings = R"({"source": "https://models.example/manifest.json"})";
  put("local\\KavriDaemon\\model_hub\\settings.json", settings);
  put("local\\KavriDaemon\\artifacts\\a1\\variance-report.pdf", "%PDF-1.7 report");
  put("local\\Kavri\\notes.txt", "host");
  put("home\\.ssh\\id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  put("docs\\ledger.csv", "date,amount\r\n2024-03-31,1200.00\r\n");
  put("out\\old-scan.png", "the previous export");
  ASSERT_TRUE(CreateHardLinkW(platform::path_from_utf8(path("docs\\backup.txt")).c_str(),
                              platform::path_from_utf8(path("home\\.ssh\\id_ed25519")).c_str(),
                              nullptr))
      << GetLastError();
  ASSERT_TRUE(CreateHardLinkW(platform::path_from_utf8(path("docs\\ledger-copy.csv")).c_str(),
                              platform::path_from_utf8(path("docs\\ledger.csv")).c_str(), nullptr))
      << GetLastError();
  // Sparse: past the limit without taking the disk.
  fs::resize_file((write_file(path("scan.png"), ""), path("scan.png")), 300ull << 20);

  const std::string refused = "Exporting into the application's own data folders is not permitted";
  const std::string sensitive = "Access to sensitive system paths is strictly prohibited";
  const std::string report = quoted(path("local\\KavriDaemon\\artifacts\\a1\\variance-report.pdf"));
  auto save = [](const std::string& p) {
    return "{\"path\":" + quoted(p) + ",\"data\":[123,125]}";
  };
  auto copy = [](const std::string& from, const std::string& to) {
    return "{\"sourcePath\":" + quoted(from) + ",\"destPath\":" + quoted(to) + "}";
  };
  run_table({
      {"the daemon's settings", "save_export_file",
       save(path("local\\KavriDaemon\\model_hub\\settings.json")), false, refused},
      {"the daemon's settings in capitals and slashes", "save_export_file",
       save(plain_ + "/LOCAL/kavridaemon/Model_Hub/new.json"), false, refused},
      {"the host's data folder", "save_export_file", save(path("local\\Kavri\\notes.txt")), false,
       refused},
      {"a deliverable is still read", "read_text_file", "{\"path\":" + report + "}", true,
       quoted("%PDF-1.7 report")},
      {"a key under a second name", "read_text_file",
       "{\"path\":" + quoted(path("docs\\backup.txt")) + "}", false, sensitive},
      {"an ordinary file with two names", "read_text_file",
       "{\"path\":" + quoted(path("docs\\ledger-copy.csv")) + "}", true,
       quoted("date,amount\r\n2024-03-31,1200.00\r\n")},
      {"a copy past the limit", "copy_file_to", copy(path("scan.png"), path("out\\old-scan.png")),
       false,
       "Failed to copy file from " + resolved("scan.png") + " to " + resolved("out\\old-scan.png") +
           ": " + resolved("scan.png") + " is larger than 256 MiB, the most one copy takes"},
  });
  EXPECT_EQ(read_file(path("local\\KavriDaemon\\model_hub\\settings.json")), settings);
  EXPECT_FALSE(fs::exists(path("local\\KavriDaemon\\model_hub\\new.json")));
  EXPECT_EQ(read_file(path("local\\Kavri\\notes.txt")), "host");
  EXPECT_EQ(read_file(path("out\\old-scan.png")), "the previous export");
}

}  // namespace
}  // namespace kavri
