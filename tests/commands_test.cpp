// The ten commands through dispatch_command, on a real temp tree and a real
// database: argument binding, replies, guard refusals and file effects.
#include "commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "command_table.h"
#include "db.h"
#include "ipc_json.h"
#include "path_guard.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "runtime_manager.h"
#include "test_support.h"
#include "unicode_text.h"

namespace fs = std::filesystem;
using kavri::dispatch_command;
using kavri::test::read_file;
using kavri::test::TempDir;
using kavri::test::write_file;

namespace {

using kavri::test::all_bytes;
using kavri::test::quoted;
using kavri::test::run_table;

class Commands : public kavri::test::CommandsTest {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path()).string();
    CommandsTest::SetUp();
  }

  kavri::Result<std::string> call(std::string_view name, const std::string& args) {
    return dispatch_command(state_, name, args);
  }
};

}  // namespace

TEST_F(Commands, NamesAreExactAndCaseSensitive) {
  for (auto name :
       {"copy_file_to", "scan_directory", "read_text_file", "read_binary_file", "save_export_file",
        "search_chunks_cmd", "get_runtime_status", "restart_runtime_daemon",
        "open_folder_in_explorer", "open_file_in_default_app"}) {
    EXPECT_TRUE(kavri::is_program_command(name)) << name;
  }
  put("a.txt", "hello");
  run_table(
      state_,
      {
          {"case differs", "Read_Text_File", "{\"path\":" + quoted(path("a.txt")) + "}", false,
           "command Read_Text_File not found"},
          {"unknown", "delete_everything", "{}", false, "command delete_everything not found"},
          {"prefix", "read_text", "{}", false, "command read_text not found"},
      });
}

TEST_F(Commands, BindsArgumentsBeforeAnyBodyRuns) {
  put("a.txt", "hello");
  const std::string a = quoted(path("a.txt"));
  run_table(
      state_,
      {
          {"missing key wins over an invalid source", "copy_file_to",
           "{\"sourcePath\":\"/no/such.pdf\"}", false,
           "invalid args `destPath` for command `copy_file_to`: missing required key"},
          {"source bound first", "copy_file_to", "{\"destPath\":7}", false,
           "invalid args `sourcePath` for command `copy_file_to`: missing required key"},
          {"number for a text", "read_text_file", "{\"path\":12}", false,
           "invalid args `path` for command `read_text_file`: expected a string"},
          {"null for a text", "read_binary_file", "{\"path\":null}", false,
           "invalid args `path` for command `read_binary_file`: expected a string"},
          {"keys are case-sensitive", "read_text_file", "{\"Path\":" + a + "}", false,
           "invalid args `path` for command `read_text_file`: missing required key"},
          {"not an object", "scan_directory", "[\"/tmp\"]", false,
           "invalid args `dirPath` for command `scan_directory`: the arguments are not a JSON "
           "object"},
          {"broken JSON", "scan_directory", "{\"dirPath\":\"/tmp\"", false,
           "invalid args `dirPath` for command `scan_directory`: the arguments are not valid JSON"},
          {"lone surrogate", "read_text_file", "{\"path\":\"\\ud800x.txt\"}", false,
           "invalid args `path` for command `read_text_file`: the string is not valid Unicode"},
          {"data above 255", "save_export_file",
           "{\"path\":" + quoted(path("o.txt")) + ",\"data\":[1,256]}", false,
           "invalid args `data` for command `save_export_file`: expected an array of integers from "
           "0 to 255"},
          {"data negative", "save_export_file",
           "{\"path\":" + quoted(path("o.txt")) + ",\"data\":[-1]}", false,
           "invalid args `data` for command `save_export_file`: expected an array of integers from "
           "0 to 255"},
          {"data fraction", "save_export_file",
           "{\"path\":" + quoted(path("o.txt")) + ",\"data\":[1.5]}", false,
           "invalid args `data` for command `save_export_file`: expected an array of integers from "
           "0 to 255"},
          {"data as text", "save_export_file",
           "{\"path\":" + quoted(path("o.txt")) + ",\"data\":\"AQID\"}", false,
           "invalid args `data` for command `save_export_file`: expected an array of integers from "
           "0 to 255"},
          {"data nested", "save_export_file",
           "{\"path\":" + quoted(path("o.txt")) + ",\"data\":[[1]]}", false,
           "invalid args `data` for command `save_export_file`: expected an array of integers from "
           "0 to 255"},
          {"data missing, path refused later", "save_export_file", "{\"path\":\"x.exe\"}", false,
           "invalid args `data` for command `save_export_file`: missing required key"},
          {"limit negative", "search_chunks_cmd",
           "{\"workspaceId\":\"w\",\"query\":\"tax\",\"limit\":-1}", false,
           "invalid args `limit` for command `search_chunks_cmd`: expected a non-negative integer"},
          {"limit fraction", "search_chunks_cmd",
           "{\"workspaceId\":\"w\",\"query\":\"tax\",\"limit\":2.5}", false,
           "invalid args `limit` for command `search_chunks_cmd`: expected a non-negative integer"},
          {"limit as text", "search_chunks_cmd",
           "{\"workspaceId\":\"w\",\"query\":\"tax\",\"limit\":\"8\"}", false,
           "invalid args `limit` for command `search_chunks_cmd`: expected a non-negative integer"},
          {"limit beyond 64 bits", "search_chunks_cmd",
           "{\"workspaceId\":\"w\",\"query\":\"tax\",\"limit\":18446744073709551616}", false,
           "invalid args `limit` for command `search_chunks_cmd`: the integer does not fit 64 "
           "bits"},
          {"query bound before limit", "search_chunks_cmd", "{\"workspaceId\":\"w\",\"limit\":-1}",
           false, "invalid args `query` for command `search_chunks_cmd`: missing required key"},
          // Accepted forms.
          {"extra keys are ignored", "read_text_file",
           "{\"other\":{\"deep\":[1,2,{\"x\":null}]},\"path\":" + a + "}", true, "\"hello\""},
          {"last of a repeated key", "read_text_file", "{\"path\":12,\"path\":" + a + "}", true,
           "\"hello\""},
          {"escaped text", "read_text_file",
           "{ \"path\" : " + quoted(path("a.txt")).replace(1, 1, "\\u002f") + " }", true,
           "\"hello\""},
          {"empty text reaches the body", "read_text_file", "{\"path\":\"\"}", false,
           "Path cannot be empty"},
          // Commands without arguments refuse a malformed text all the same.
          {"status on broken JSON", "get_runtime_status", "{garbage", false,
           "invalid args for command `get_runtime_status`: the arguments are not valid JSON"},
          {"restart on broken JSON", "restart_runtime_daemon", "{\"a\":1,}", false,
           "invalid args for command `restart_runtime_daemon`: the arguments are not valid JSON"},
          {"restart on an array", "restart_runtime_daemon", "[]", false,
           "invalid args for command `restart_runtime_daemon`: the arguments are not a JSON "
           "object"},
      });
}

TEST_F(Commands, ReadsFiles) {
  put("empty.bin", "");
  put("bytes.png", all_bytes());
  put("text.md", "line \"one\"\nzwei \\ drei\ttab é\x01");
  put("latin1.txt", "caf\xe9");
  put("deck.pptx", "x");
  fs::create_directories(path("folder.pdf"));

  std::string every = "[";
  for (int i = 0; i < 256; ++i) every += (i ? "," : "") + std::to_string(i);
  every += "]";

  run_table(
      state_,
      {
          {"bin is no reading type", "read_binary_file",
           "{\"path\":" + quoted(path("empty.bin")) + "}", false,
           "Reading extension '.bin' is not permitted by policy"},
          {"binary file, every byte value", "read_binary_file",
           "{\"path\":" + quoted(path("bytes.png")) + "}", true, every},
          {"text with escapes", "read_text_file", "{\"path\":" + quoted(path("text.md")) + "}",
           true, "\"line \\\"one\\\"\\nzwei \\\\ drei\\ttab é\\u0001\""},
          {"text that is not UTF-8", "read_text_file",
           "{\"path\":" + quoted(path("latin1.txt")) + "}", false,
           "Failed to read file " + path("latin1.txt") + ": stream did not contain valid UTF-8"},
          {"missing file quoted as passed", "read_text_file", "{\"path\":\"nope/../x.txt\"}", false,
           "File does not exist: nope/../x.txt"},
          {"a folder that passes the guard", "read_binary_file",
           "{\"path\":" + quoted(path("folder.pdf")) + "}", false,
           "Failed to read binary file " + path("folder.pdf") + ": Is a directory (os error 21)"},
          {"pptx refused", "read_binary_file", "{\"path\":" + quoted(path("deck.pptx")) + "}",
           false, "Reading extension '.pptx' is not permitted by policy"},
      });
  put("empty", "");
  auto empty = call("read_binary_file", "{\"path\":" + quoted(path("empty")) + "}");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "[]");
}

TEST_F(Commands, CopiesReplacingTheDestination) {
  put("src/report.pdf", "new content");
  put("dst/report.pdf", "old content that is longer");
  put("dst/keep.txt", "precious");
  fs::create_directories(path("dst/taken.pdf"));
  const std::string src = quoted(path("src/report.pdf"));

  run_table(
      state_,
      {
          {"replaces an existing file", "copy_file_to",
           "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("dst/report.pdf")) + "}", true,
           "null"},
          {"creates a new file", "copy_file_to",
           "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("dst/new.pdf")) + "}", true,
           "null"},
          {"source missing: destination not examined", "copy_file_to",
           "{\"sourcePath\":\"gone.pdf\",\"destPath\":\"run.exe\"}", false,
           "File does not exist: gone.pdf"},
          {"destination folder missing", "copy_file_to",
           "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("nowhere/x.pdf")) + "}", false,
           "Target directory does not exist"},
          {"destination executable", "copy_file_to",
           "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("dst/x.exe")) + "}", false,
           "Access to executable extension '.exe' is strictly prohibited"},
          {"destination is a folder", "copy_file_to",
           "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("dst/taken.pdf")) + "}", false,
           "Failed to copy file from " + path("src/report.pdf") + " to " + path("dst/taken.pdf") +
               ": Is a directory (os error 21)"},
          {"onto itself: refused, not emptied", "copy_file_to",
           "{\"sourcePath\":" + quoted(path("dst/keep.txt")) +
               ",\"destPath\":" + quoted(path("src/../dst/keep.txt")) + "}",
           false,
           "Failed to copy file from " + path("dst/keep.txt") + " to " + path("dst/keep.txt") +
               ": the source and the destination are the same file"},
      });
  EXPECT_EQ(read_file(path("dst/report.pdf")), "new content");
  EXPECT_EQ(read_file(path("dst/new.pdf")), "new content");
  EXPECT_EQ(read_file(path("dst/keep.txt")), "precious");
  EXPECT_FALSE(fs::exists(path("dst/x.exe")));
  EXPECT_FALSE(fs::exists(path("nowhere")));

  // A hard link is the same file under another name: still refused intact.
  fs::create_hard_link(path("dst/keep.txt"), path("dst/alias.txt"));
  auto same = call("copy_file_to", "{\"sourcePath\":" + quoted(path("dst/keep.txt")) +
                                       ",\"destPath\":" + quoted(path("dst/alias.txt")) + "}");
  EXPECT_FALSE(same.ok());
  EXPECT_EQ(read_file(path("dst/keep.txt")), "precious");
}

TEST_F(Commands, SavesExports) {
  put("out/existing.pdf", "something long");
  fs::create_directories(path("out/dir.pdf"));
  std::string data = "[";
  for (int i = 0; i < 256; ++i) data += (i ? " , " : " ") + std::to_string(i);
  data += " ]";

  run_table(
      state_,
      {
          {"empty data truncates", "save_export_file",
           "{\"path\":" + quoted(path("out/existing.pdf")) + ",\"data\":[]}", true, "null"},
          {"every byte value", "save_export_file",
           "{\"data\":" + data + ",\"path\":" + quoted(path("out/all.png")) + "}", true, "null"},
          {"executable refused", "save_export_file",
           "{\"path\":" + quoted(path("out/run.exe")) + ",\"data\":[77,90]}", false,
           "Access to executable extension '.exe' is strictly prohibited"},
          {"no extension refused", "save_export_file",
           "{\"path\":" + quoted(path("out/README")) + ",\"data\":[1]}", false,
           "Export files must have an authorized file extension"},
          {"write fails on a folder", "save_export_file",
           "{\"path\":" + quoted(path("out/dir.pdf")) + ",\"data\":[1]}", false,
           "Failed to write export file " + path("out/dir.pdf") + ": Is a directory (os error 21)"},
      });
  EXPECT_EQ(fs::file_size(path("out/existing.pdf")), 0u);
  EXPECT_EQ(read_file(path("out/all.png")), all_bytes());
  EXPECT_FALSE(fs::exists(path("out/run.exe")));
  EXPECT_FALSE(fs::exists(path("out/README")));
}

TEST_F(Commands, ScansAndSearches) {
  put("tree/a.txt", "abc");
  put("tree/.git/x", "x");
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(state_.conn.handle.get(),
                         "INSERT INTO chunks_fts VALUES ('tax audit memo', 'p. 1', 'ws', 'c1', "
                         "'a.pdf'), ('tax', 'p. 2', 'ws', 'c2', 'b.pdf')",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << err;

  auto scan = call("scan_directory", "{\"dirPath\":" + quoted(path("tree")) + "}");
  ASSERT_TRUE(scan.ok()) << scan.error();
  EXPECT_EQ(scan->rfind("[{\"name\":\"a.txt\",\"relative_path\":\"a.txt\",\"extension\":\"txt\","
                        "\"size_bytes\":3,\"modified_at\":",
                        0),
            0u)
      << *scan;

  run_table(
      state_,
      {
          {"scan of a file", "scan_directory", "{\"dirPath\":" + quoted(path("tree/a.txt")) + "}",
           false, "Source directory does not exist or is not a directory"},
          {"empty expression", "search_chunks_cmd", "{\"workspaceId\":\"ws\",\"query\":\"a - b\"}",
           true, "[]"},
          {"operator words are words", "search_chunks_cmd",
           "{\"workspaceId\":\"ws\",\"query\":\"NOT AND OR\",\"limit\":null}", true, "[]"},
          {"limit zero", "search_chunks_cmd",
           "{\"workspaceId\":\"ws\",\"query\":\"tax\",\"limit\":0}", true, "[]"},
      });
  for (const char* limit : {"", ",\"limit\":null", ",\"limit\":2"}) {
    auto found = call("search_chunks_cmd",
                      std::string("{\"workspaceId\":\"ws\",\"query\":\"memo tax\"") + limit + "}");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->rfind("[{\"id\":\"c1\",\"workspace_id\":\"ws\",\"file_id\":\"\",\"content\":"
                           "\"tax audit memo\",\"citation_label\":\"p. 1\",\"source_file_name\":"
                           "\"a.pdf\",\"rank\":-",
                           0),
              0u)
        << *found;
    EXPECT_NE(found->find("{\"id\":\"c2\""), std::string::npos) << *found;
  }
}

TEST_F(Commands, RuntimeStatusWithoutADaemon) {
  auto status = call("get_runtime_status", "{}");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, "{\"is_ready\":false,\"port\":" + std::to_string(state_.runtime->port()) +
                         ",\"message\":\"Kavri local runtime is initializing or offline\"}");
}

TEST_F(Commands, OpenersRefuseBeforeStartingAnything) {
  put("deck.pptx", "x");
  put("plain.txt", "x");
  fs::create_directories(path("folder"));
  run_table(state_, {
                        {"empty folder text", "open_folder_in_explorer", "{\"folderPath\":\"\"}",
                         false, "Invalid folder path"},
                        {"null byte in folder", "open_folder_in_explorer",
                         "{\"folderPath\":\"/tmp\\u0000\"}", false, "Invalid folder path"},
                        {"a file is no folder", "open_folder_in_explorer",
                         "{\"folderPath\":" + quoted(path("plain.txt")) + "}", false,
                         "Target must be an existing directory"},
                        {"missing folder", "open_folder_in_explorer",
                         "{\"folderPath\":" + quoted(path("gone")) + "}", false,
                         "Target must be an existing directory"},
                        {"pptx refused by the guard", "open_file_in_default_app",
                         "{\"filePath\":" + quoted(path("deck.pptx")) + "}", false,
                         "Reading extension '.pptx' is not permitted by policy"},
                        {"folder without extension", "open_file_in_default_app",
                         "{\"filePath\":" + quoted(path("folder")) + "}", false,
                         "Target must be an existing file"},
                        {"missing file", "open_file_in_default_app", "{\"filePath\":\"no.pdf\"}",
                         false, "File does not exist: no.pdf"},
                    });
}

TEST(ShellOpener, StartsTheOpenerFoundFirstWithOneArgument) {
  TempDir tmp;
  const fs::path own = tmp / "own";
  const fs::path system = tmp / "system";
  fs::create_directories(own);
  fs::create_directories(system);
  // A recording opener in the program's own folder, and one that must not
  // run in a later folder of the search.
  const std::string script =
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
      "mv \"$0.args.tmp\" \"$0.args\"\n";
  for (const auto& dir : {own, system}) {
    write_file(dir / kavri::platform::kShellProgram, script);
    fs::permissions(dir / kavri::platform::kShellProgram, fs::perms::owner_all);
  }
  kavri::platform::ProgramSearch search;
  search.own_folder = own;
  search.system_folders = {system};

  const std::string target = (tmp / "my report.pdf").string();
  auto started = kavri::platform::open_with_shell(target, search);
  ASSERT_TRUE(started.ok()) << started.error();
  const fs::path record = own / (std::string(kavri::platform::kShellProgram) + ".args");
  for (int i = 0; i < 200 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(read_file(record), target + "\n");
  EXPECT_FALSE(fs::exists(system / (std::string(kavri::platform::kShellProgram) + ".args")));

  // Nowhere to be found: the system's text for a missing program.
  kavri::platform::ProgramSearch empty;
  empty.own_folder = tmp / "none";
  empty.system_folders = {};
  kavri::test::ScopedEnv path_env("PATH", "");
  auto missing = kavri::platform::open_with_shell(target, empty);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ByteArrayJson, EncodesAndDecodesEveryForm) {
  EXPECT_EQ(kavri::encode_byte_array(""), "[]");
  EXPECT_EQ(kavri::encode_byte_array(std::string("\x00\x09\x0a\x63\x64\xff", 6)),
            "[0,9,10,99,100,255]");
  const std::string every = all_bytes() + all_bytes();
  auto round = kavri::decode_byte_array(kavri::encode_byte_array(every));
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(*round, every);

  struct DecodeCase {
    const char* json;
    bool ok;
    std::string bytes;
  };
  const std::vector<DecodeCase> cases = {
      {"[]", true, ""},
      {" [ ] ", true, ""},
      {"[0]", true, std::string(1, '\0')},
      {"[-0]", true, std::string(1, '\0')},
      {"[ 1 ,\n2\t,\r3 ]", true, "\x01\x02\x03"},
      {"[255]", true, "\xff"},
      {"[7,255,0,10,99,100]", true, std::string("\x07\xff\x00\x0a\x63\x64", 6)},
      {"[1,2,3,4,5,6,7,8,9,10,11,12]", true, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"},
      {"[1,-0,2]", true, std::string("\x01\x00\x02", 3)},
      {"[1,2,300]", false, ""},
      {"[256,1]", false, ""},
      {"[1,00,1]", false, ""},
      {"[1,2550,1]", false, ""},
      {"[1.5,2]", false, ""},
      {"[2,3e1,4]", false, ""},
      {"[1,2]]", false, ""},
      {"[10,", false, ""},
      {"[255,", false, ""},
      {"[1;2]", false, ""},
      {"[256]", false, ""},
      {"[1000]", false, ""},
      {"[99999999999999999999]", false, ""},
      {"[-1]", false, ""},
      {"[01]", false, ""},
      {"[1.0]", false, ""},
      {"[1e2]", false, ""},
      {"[1,]", false, ""},
      {"[,1]", false, ""},
      {"[1 2]", false, ""},
      {"[1", false, ""},
      {"[1]x", false, ""},
      {"[\"1\"]", false, ""},
      {"[true]", false, ""},
      {"[null]", false, ""},
      {"null", false, ""},
      {"{}", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto decoded = kavri::decode_byte_array(c.json);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.json;
    if (decoded && c.ok) {
      EXPECT_EQ(*decoded, c.bytes) << c.json;
    }
  }
}

namespace {

// A listening Unix socket at `path`, closed with the object.
struct UnixSocket {
  int fd = -1;
  explicit UnixSocket(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~UnixSocket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Every one of these used to end or freeze the host: a named pipe without a
// writer blocked the open for good, /dev/zero was read until memory ran out.
// Each is now refused at once, and nothing is written anywhere.
TEST_F(Commands, OnlyRegularFilesAreReadOrCopied) {
  put("plain.pdf", "%PDF");
  ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
  UnixSocket socket(path("sock.txt"));
  ASSERT_GE(socket.fd, 0);
  fs::create_symlink("/dev/zero", path("zero.pdf"));
  fs::create_directories(path("folder.pdf"));
  // Sparse: past the reply limit without taking the disk.
  fs::resize_file((write_file(path("huge.png"), ""), path("huge.png")), 300ull << 20);
  const std::string src = quoted(path("plain.pdf"));

  auto not_regular = [&](const std::string& what, const std::string& p) {
    return what + p + ": " + p + " is not a regular file";
  };
  run_table(
      state_,
      {
          {"text from a named pipe", "read_text_file",
           "{\"path\":" + quoted(path("pipe.txt")) + "}", false,
           not_regular("Failed to read file ", path("pipe.txt"))},
          {"bytes from a named pipe", "read_binary_file",
           "{\"path\":" + quoted(path("pipe.txt")) + "}", false,
           not_regular("Failed to read binary file ", path("pipe.txt"))},
          {"bytes from a socket", "read_binary_file", "{\"path\":" + quoted(path("sock.txt")) + "}",
           false, not_regular("Failed to read binary file ", path("sock.txt"))},
          {"a device is refused by the guard", "read_binary_file", "{\"path\":\"/dev/zero\"}",
           false, "Access to sensitive system paths is strictly prohibited"},
          {"a link to a device is judged by the device", "read_text_file",
           "{\"path\":" + quoted(path("zero.pdf")) + "}", false,
           "Access to sensitive system paths is strictly prohibited"},
          {"a folder", "read_binary_file", "{\"path\":" + quoted(path("folder.pdf")) + "}", false,
           "Failed to read binary file " + path("folder.pdf") + ": Is a directory (os error 21)"},
          {"larger than one reply carries", "read_binary_file",
           "{\"path\":" + quoted(path("huge.png")) + "}", false,
           "Failed to read binary file " + path("huge.png") + ": " + path("huge.png") +
               " is larger than 256 MiB, the most one reply may carry"},
          {"copy from a device", "copy_file_to",
           "{\"sourcePath\":\"/dev/zero\",\"destPath\":" + quoted(path("filled.txt")) + "}", false,
           "Access to sensitive system paths is strictly prohibited"},
          {"copy from a named pipe", "copy_file_to",
           "{\"sourcePath\":" + quoted(path("pipe.txt")) +
               ",\"destPath\":" + quoted(path("out.txt")) + "}",
           false,
           "Failed to copy file from " + path("pipe.txt") + " to " + path("out.txt") + ": " +
               path("pipe.txt") + " is not a regular file"},
          {"copy into a named pipe", "copy_file_to",
           "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("pipe.txt")) + "}", false,
           "Failed to copy file from " + path("plain.pdf") + " to " + path("pipe.txt") + ": " +
               path("pipe.txt") + " is not a regular file"},
          {"export into a named pipe", "save_export_file",
           "{\"path\":" + quoted(path("pipe.txt")) + ",\"data\":[1]}", false,
           not_regular("Failed to write export file ", path("pipe.txt"))},
          {"export onto a socket", "save_export_file",
           "{\"path\":" + quoted(path("sock.txt")) + ",\"data\":[1]}", false,
           not_regular("Failed to write export file ", path("sock.txt"))},
      });
  EXPECT_FALSE(fs::exists(path("filled.txt")));
  EXPECT_FALSE(fs::exists(path("out.txt")));
  EXPECT_TRUE(fs::is_fifo(path("pipe.txt")));

  // The file layer itself, handed a device or a pseudo-file (as it could
  // be, between the guard's look and the command's use): a device is no
  // regular file, and a pseudo-file that reports no size is read as it is.
  for (const auto& device : {std::string("/dev/zero"), path("zero.pdf")}) {
    auto read = kavri::platform::read_whole_file(device);
    ASSERT_FALSE(read.ok()) << device;
    EXPECT_EQ(read.error(), device + " is not a regular file");
    auto copied = kavri::platform::copy_file_replacing(device, path("filled.txt"));
    ASSERT_FALSE(copied.ok()) << device;
    EXPECT_EQ(copied.error(), device + " is not a regular file");
  }
  EXPECT_FALSE(fs::exists(path("filled.txt")));
  auto status = kavri::platform::read_whole_file("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->rfind("Name:\t", 0), 0u) << *status;
}

// The guard judges an existing link by its target; a dangling one names no
// file, so the guard sees only the link's own name. The write itself must
// then refuse it, or it would create the target wherever the link points.
TEST_F(Commands, WritesNeverFollowALinkAtTheLastComponent) {
  fs::create_directories(path("home/.ssh"));
  fs::create_directories(path("bin"));
  fs::create_directories(path("out"));
  put("out/real.pdf", "old");
  put("deliverable.pdf", "new");
  fs::create_symlink(path("home/.ssh/authorized_keys"), path("out/keys.pdf"));
  fs::create_symlink(path("bin/run.exe"), path("out/run.txt"));
  fs::create_symlink("real.pdf", path("out/alias.pdf"));
  const std::string src = quoted(path("deliverable.pdf"));

  auto link_refused = [&](const std::string& what, const std::string& p) {
    return what + p + ": " + p + " is a symbolic link, which is not followed for writing";
  };
  run_table(
      state_,
      {
          {"export through a dangling link into .ssh", "save_export_file",
           "{\"path\":" + quoted(path("out/keys.pdf")) + ",\"data\":[115,115,104]}", false,
           link_refused("Failed to write export file ", path("out/keys.pdf"))},
          {"copy through a dangling link to an executable", "copy_file_to",
           "{\"sourcePath\":" + src + ",\"destPath\":" + quoted(path("out/run.txt")) + "}", false,
           "Failed to copy file from " + path("deliverable.pdf") + " to " + path("out/run.txt") +
               ": " + path("out/run.txt") +
               " is a symbolic link, which is not followed for writing"},
          {"export through a link to a regular file writes the target", "save_export_file",
           "{\"path\":" + quoted(path("out/alias.pdf")) + ",\"data\":[79,75]}", true, "null"},
          {"reading through that link reads the target", "read_text_file",
           "{\"path\":" + quoted(path("out/alias.pdf")) + "}", true, "\"OK\""},
      });
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("home/.ssh/authorized_keys"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("bin/run.exe"))));
  EXPECT_TRUE(fs::is_symlink(path("out/keys.pdf")));
  EXPECT_TRUE(fs::is_symlink(path("out/alias.pdf")));
  EXPECT_EQ(read_file(path("out/real.pdf")), "OK");
}

// Replies and messages reach the page as text; bytes that are not UTF-8 are
// shown as U+FFFD, never handed on to become an empty or broken answer.
TEST_F(Commands, RepliesAreValidUtf8) {
  const std::string latin1_name = "r\xe9sum\xe9.txt";
  put(latin1_name, "caf\xe9");
  fs::create_symlink(latin1_name, path("cv.txt"));
  const std::string shown = path("r\xef\xbf\xbdsum\xef\xbf\xbd.txt");
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(state_.conn.handle.get(),
                         "INSERT INTO chunks_fts VALUES (CAST(X'74617820636166E9' AS TEXT), "
                         "CAST(X'702E20A7' AS TEXT), 'ws', 'c9', CAST(X'72E92E706466' AS TEXT))",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << err;

  run_table(state_, {
                        {"message quoting a Latin-1 resolved path", "read_text_file",
                         "{\"path\":" + quoted(path("cv.txt")) + "}", false,
                         "Failed to read file " + shown + ": stream did not contain valid UTF-8"},
                    });
  auto found = call("search_chunks_cmd", "{\"workspaceId\":\"ws\",\"query\":\"tax\"}");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(
      found->rfind("[{\"id\":\"c9\",\"workspace_id\":\"ws\",\"file_id\":\"\",\"content\":\"tax "
                   "caf\xef\xbf\xbd\",\"citation_label\":\"p. \xef\xbf\xbd\",\"source_file_name\":"
                   "\"r\xef\xbf\xbd.pdf\",\"rank\":",
                   0),
      0u)
      << *found;
  auto scan = call("scan_directory", "{\"dirPath\":" + kavri::test::quoted(base_) + "}");
  ASSERT_TRUE(scan.ok()) << scan.error();
  EXPECT_TRUE(kavri::is_valid_utf8(*scan)) << *scan;
  // The Latin-1 name is left out (no text names it); the rest is listed.
  EXPECT_EQ(scan->find("sum"), std::string::npos) << *scan;
  EXPECT_NE(scan->find("\"name\":\"kavri.db\""), std::string::npos) << *scan;
}

// The key index across its growth: every key of a large object, some given
// twice, reads back its last value; absent keys stay absent.
TEST(IpcArgumentsIndex, ManyKeysReadBackTheirLastValue) {
  std::string text = "{";
  for (int i = 0; i < 5000; ++i)
    text += "\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\",";
  for (int i = 0; i < 5000; i += 7)
    text += "\"k" + std::to_string(i) + "\":\"w" + std::to_string(i) + "\",";
  text += "\"\":\"empty key\"}";
  const auto args = kavri::IpcArguments::parse(text);
  for (int i = 0; i < 5000; ++i) {
    auto value = args.text("c", "k" + std::to_string(i));
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(*value, (i % 7 == 0 ? "w" : "v") + std::to_string(i));
  }
  EXPECT_EQ(*args.text("c", ""), "empty key");
  EXPECT_EQ(args.text("c", "k5000").error(),
            "invalid args `k5000` for command `c`: missing required key");
  EXPECT_TRUE(args.check("c").ok());
}

// The cap on members per call, repeats counted: a page cannot make the host
// collect or index an unbounded number of keys. At the cap the call reads as
// usual; one more and every binder refuses with the reason.
TEST(IpcArgumentsIndex, MembersBeyondTheCapAreRefused) {
  struct Case {
    const char* name;
    std::size_t distinct;
    std::size_t repeats;  // of "path", after the distinct keys
    bool accepted;
  };
  const std::size_t cap = kavri::kMaxArgumentKeys;
  const Case cases[] = {
      {"distinct keys up to the cap", cap - 1, 1, true},
      {"one distinct key over the cap", cap, 1, false},
      {"one key repeated up to the cap", 0, cap, true},
      {"one key repeated once too often", 0, cap + 1, false},
      {"a few keys and many repeats over the cap", 3, cap - 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "{";
    for (std::size_t i = 0; i < c.distinct; ++i) text += "\"k" + std::to_string(i) + "\":1,";
    for (std::size_t i = 0; i < c.repeats; ++i) text += "\"path\":\"/tmp/a.txt\",";
    text.back() = '}';
    const auto args = kavri::IpcArguments::parse(text);
    auto path = args.text("read_text_file", "path");
    if (c.accepted) {
      ASSERT_TRUE(path.ok()) << path.error();
      EXPECT_EQ(*path, "/tmp/a.txt");
      EXPECT_TRUE(args.check("read_text_file").ok());
    } else {
      const std::string why = "the arguments hold more than 65536 keys";
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error(), "invalid args `path` for command `read_text_file`: " + why);
      EXPECT_EQ(args.check("read_text_file").error(),
                "invalid args for command `read_text_file`: " + why);
    }
  }
}

// Keys that differ only deep inside, as keys built to collide in a hash do,
// are told apart: each reads back its own value.
TEST(IpcArgumentsIndex, KeysSharingLongPrefixesStayApart) {
  const std::string unit[2] = {"AAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"};
  std::string text = "{";
  std::vector<std::string> keys;
  for (int n = 0; n < 256; ++n) {
    std::string key;
    for (int u = 0; u < 8; ++u) key += unit[(n >> u) & 1];
    keys.push_back(key);
    text += "\"" + key + "\":\"" + std::to_string(n) + "\",";
  }
  text.back() = '}';
  const auto args = kavri::IpcArguments::parse(text);
  for (int n = 0; n < 256; ++n) EXPECT_EQ(*args.text("c", keys[n]), std::to_string(n));
  EXPECT_FALSE(args.text("c", unit[0]).ok());
}

namespace {

// Runs `body` in a child process with a mount namespace of its own, where it
// may bind-mount freely; returns what the child wrote to its pipe.
std::string in_own_mount_namespace(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      out = std::string("no mount namespace: ") + std::strerror(errno);
    } else {
      out = body();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

std::string bind_mount(const std::string& from, const std::string& to) {
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return "bind of " + from + " failed: " + std::strerror(errno);
  }
  return "";
}

std::string guard_text(const std::string& path, bool is_export) {
  auto result = kavri::validate_safe_path(path, is_export);
  return result.ok() ? "accepted " + *result : result.error();
}

constexpr char kSensitive[] = "Access to sensitive system paths is strictly prohibited";

}  // namespace

// The guard judges what a path reaches, not how it is spelled: the kernel's
// views of processes and devices, the user's key folders under any name,
// and a key file under a second name.
TEST_F(Commands, KernelFilesAndKeyFoldersAreJudgedByWhatTheyAre) {
  kavri::test::ScopedEnv home("HOME", path("home").c_str());
  put("home/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  put("home/.aws/credentials", "[default]\naws_secret_access_key = x");
  put("home/.sshkeys/notes.txt", "not a key folder");
  put("docs/ledger.csv", "date,amount\n2024-03-31,1200.00\n");
  fs::create_symlink("/proc/self/environ", path("docs/environ.txt"));
  fs::create_symlink("/proc", path("docs/proc-link"));
  fs::create_directories(path("mnt/keys"));
  fs::create_directories(path("mnt/proc"));
  // The same key under a second name, and an ordinary file with two names.
  fs::create_hard_link(path("home/.ssh/id_ed25519"), path("docs/backup.txt"));
  fs::create_hard_link(path("docs/ledger.csv"), path("docs/ledger-copy.csv"));
  const std::string shm = "/dev/shm/kavri-guard-" + std::to_string(::getpid()) + ".txt";
  write_file(shm, "shared memory");
  const std::string other_process = "/proc/" + std::to_string(::getppid()) + "/environ";

  run_table(
      state_,
      {
          {"another process's environment", "read_text_file",
           "{\"path\":" + quoted(other_process) + "}", false, kSensitive},
          {"its own environment through a link named txt", "read_text_file",
           "{\"path\":" + quoted(path("docs/environ.txt")) + "}", false, kSensitive},
          {"through a link to /proc", "read_binary_file",
           "{\"path\":" + quoted(path("docs/proc-link/self/status")) + "}", false, kSensitive},
          {"a never-ending page map copied", "copy_file_to",
           "{\"sourcePath\":\"/proc/self/pagemap\",\"destPath\":" +
               quoted(path("docs/pagemap.pdf")) + "}",
           false, kSensitive},
          {"the kernel's settings", "read_binary_file", "{\"path\":\"/sys\"}", false, kSensitive},
          {"a file in shared memory", "read_text_file", "{\"path\":" + quoted(shm) + "}", false,
           kSensitive},
          {"written into a process's folder", "save_export_file",
           "{\"path\":\"/proc/self/probe.txt\",\"data\":[1]}", false, kSensitive},
          {"a key under a second name", "read_text_file",
           "{\"path\":" + quoted(path("docs/backup.txt")) + "}", false, kSensitive},
          {"copied from under a second name", "copy_file_to",
           "{\"sourcePath\":" + quoted(path("docs/backup.txt")) +
               ",\"destPath\":" + quoted(path("docs/out.txt")) + "}",
           false, kSensitive},
          {"cloud credentials", "read_text_file",
           "{\"path\":" + quoted(path("home/.aws/credentials")) + "}", false, kSensitive},
          {"an ordinary file with two names", "read_text_file",
           "{\"path\":" + quoted(path("docs/ledger-copy.csv")) + "}", true,
           quoted("date,amount\n2024-03-31,1200.00\n")},
          {"a folder whose name only begins like a key folder", "read_text_file",
           "{\"path\":" + quoted(path("home/.sshkeys/notes.txt")) + "}", true,
           quoted("not a key folder")},
      });
  fs::remove(shm);
  EXPECT_FALSE(fs::exists(path("docs/pagemap.pdf")));
  EXPECT_FALSE(fs::exists(path("docs/out.txt")));

  // A bind mount shows a folder under another name with the same identity.
  const std::string seen = in_own_mount_namespace([&] {
    std::string out =
        bind_mount(path("home/.ssh"), path("mnt/keys")) + bind_mount("/proc", path("mnt/proc"));
    if (!out.empty()) return out;
    for (const auto& [p, is_export] :
         std::vector<std::pair<std::string, bool>>{{path("mnt/keys/id_ed25519"), false},
                                                   {path("mnt/keys/new.txt"), true},
                                                   {path("mnt/proc/self/environ"), false},
                                                   {path("mnt/proc/self/new.txt"), true}}) {
      out += guard_text(p, is_export) + "\n";
    }
    return out;
  });
  EXPECT_EQ(seen, std::string(kSensitive) + "\n" + kSensitive + "\n" + kSensitive + "\n" +
                      kSensitive + "\n");
}

// Neither the program's nor its daemon's own state is written by a page:
// the daemon's settings decide where it downloads models from.
TEST_F(Commands, WritesNothingIntoTheProgramsOwnDataFolders) {
  kavri::test::ScopedEnv local("LOCALAPPDATA", path("local").c_str());
  kavri::test::ScopedEnv xdg("XDG_DATA_HOME", path("xdg").c_str());
  kavri::test::ScopedEnv unset("KAVRI_DAEMON_DATA_DIR", nullptr);
  const std::string settings = R"({"source": "https://models.example/manifest.json"})";
  put("xdg/KavriDaemon/model_hub/settings.json", settings);
  put("xdg/KavriDaemon/artifacts/a1/variance-report.pdf", "%PDF-1.7 report");
  put("local/Kavri/notes.txt", "host");
  put("custom/daemon/store.json", "{}");
  put("out/keep.txt", "x");
  fs::create_symlink(path("xdg/KavriDaemon/model_hub"), path("out/hub"));
  const std::string refused = "Exporting into the application's own data folders is not permitted";
  const std::string report = quoted(path("xdg/KavriDaemon/artifacts/a1/variance-report.pdf"));
  auto save = [](const std::string& p) {
    return "{\"path\":" + quoted(p) + ",\"data\":[123,125]}";
  };

  run_table(state_, {
                        {"the daemon's settings", "save_export_file",
                         save(path("xdg/KavriDaemon/model_hub/settings.json")), false, refused},
                        {"a new file beside them", "save_export_file",
                         save(path("xdg/KavriDaemon/model_hub/extra.json")), false, refused},
                        {"through a link to the folder", "save_export_file",
                         save(path("out/hub/settings.json")), false, refused},
                        {"the daemon's folder itself", "save_export_file",
                         save(path("xdg/KavriDaemon/x.json")), false, refused},
                        {"the host's data folder", "copy_file_to",
                         "{\"sourcePath\":" + report +
                             ",\"destPath\":" + quoted(path("local/Kavri/notes.txt")) + "}",
                         false, refused},
                        {"a deliverable is still read", "read_text_file",
                         "{\"path\":" + report + "}", true, quoted("%PDF-1.7 report")},
                        {"and still copied out", "copy_file_to",
                         "{\"sourcePath\":" + report +
                             ",\"destPath\":" + quoted(path("out/variance-report.pdf")) + "}",
                         true, "null"},
                        {"beside the data folders is fine", "save_export_file",
                         save(path("xdg/settings.json")), true, "null"},
                    });
  EXPECT_EQ(read_file(path("xdg/KavriDaemon/model_hub/settings.json")), settings);
  EXPECT_FALSE(fs::exists(path("xdg/KavriDaemon/model_hub/extra.json")));
  EXPECT_EQ(read_file(path("local/Kavri/notes.txt")), "host");
  EXPECT_EQ(read_file(path("out/variance-report.pdf")), "%PDF-1.7 report");

  // A daemon told where its data lives keeps it there instead.
  kavri::test::ScopedEnv own("KAVRI_DAEMON_DATA_DIR", path("custom/daemon").c_str());
  run_table(state_, {
                        {"the daemon's own folder", "save_export_file",
                         save(path("custom/daemon/store.json")), false, refused},
                        {"the default folder is the daemon's no more", "save_export_file",
                         save(path("xdg/KavriDaemon/model_hub/settings.json")), true, "null"},
                    });
  EXPECT_EQ(read_file(path("custom/daemon/store.json")), "{}");
}

// A copy stops at the size one reply may carry, and a destination that
// holds no whole copy is removed, whether it was new or replaced.
TEST_F(Commands, CopiesAreCappedAndLeaveNoPartialFile) {
  // Sparse: past the limit without taking the disk.
  fs::resize_file((write_file(path("scan.png"), ""), path("scan.png")), 300ull << 20);
  put("out/old-scan.png", "the previous export");
  const std::string too_large =
      path("scan.png") + " is larger than 256 MiB, the most one copy takes";
  run_table(state_, {
                        {"onto a new file", "copy_file_to",
                         "{\"sourcePath\":" + quoted(path("scan.png")) +
                             ",\"destPath\":" + quoted(path("out/new-scan.png")) + "}",
                         false,
                         "Failed to copy file from " + path("scan.png") + " to " +
                             path("out/new-scan.png") + ": " + too_large},
                        {"onto an existing file", "copy_file_to",
                         "{\"sourcePath\":" + quoted(path("scan.png")) +
                             ",\"destPath\":" + quoted(path("out/old-scan.png")) + "}",
                         false,
                         "Failed to copy file from " + path("scan.png") + " to " +
                             path("out/old-scan.png") + ": " + too_large},
                    });
  EXPECT_FALSE(fs::exists(path("out/new-scan.png")));
  EXPECT_FALSE(fs::exists(path("out/old-scan.png")));

  // Exactly at the limit, the copy is made whole.
  fs::resize_file(path("scan.png"), kavri::platform::kMaxWholeFileBytes);
  auto whole = call("copy_file_to", "{\"sourcePath\":" + quoted(path("scan.png")) +
                                        ",\"destPath\":" + quoted(path("out/new-scan.png")) + "}");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(fs::file_size(path("out/new-scan.png")), kavri::platform::kMaxWholeFileBytes);
  fs::remove(path("out/new-scan.png"));

  // The file layer, handed a "regular" file that never ends (past the
  // guard, as between its look and the copy), stops at the limit too.
  auto endless = kavri::platform::copy_file_replacing("/proc/self/pagemap", path("out/map.bin"));
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), "/proc/self/pagemap is larger than 256 MiB, the most one copy takes");
  EXPECT_FALSE(fs::exists(path("out/map.bin")));
}

namespace {

// The entries of a folder, by name, sorted.
std::string folder_listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// A save's arguments with `size` bytes of a ledger export.
std::string save_args(const std::string& target, std::size_t size) {
  std::string data = "[";
  for (std::size_t i = 0; i < size; ++i) data += (i ? ",48" : "48");
  return "{\"path\":" + quoted(target) + ",\"data\":" + data + "]}";
}

}  // namespace

// A save that fails part-way (the disk fills, the write is cut short) leaves
// the previous export whole, or no file at all, and no temporary file: a
// truncated deliverable would pass for the real one.
TEST_F(Commands, AFailedExportLeavesThePreviousFileOrNothing) {
  const std::string previous = "date,account,amount\n2024-03-31,4000 Revenue,1200.00\n";
  const std::string seen = in_own_mount_namespace([&] {
    fs::create_directories(path("full"));
    fs::create_directories(path("limited"));
    // A small disk of its own: 64 KiB, of which the previous export takes a page.
    if (::mount("tmpfs", path("full").c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("no tmpfs: ") + std::strerror(errno);
    }
    write_file(path("full/ledger.csv"), previous);
    write_file(path("limited/ledger.csv"), previous);
    std::string out;
    const auto attempt = [&](const std::string& rel, std::size_t size) {
      auto result = dispatch_command(state_, "save_export_file", save_args(path(rel), size));
      out += result.ok() ? "saved" : result.error();
      out += "\n";
    };
    attempt("full/ledger.csv", 200 * 1024);
    attempt("full/new.csv", 200 * 1024);
    out += "full: " + folder_listing(path("full")) + "\n";
    out += "kept: " + (read_file(path("full/ledger.csv")) == previous ? std::string("yes") : "no") +
           "\n";
    // A write cut short: the process may write no file past 4 KiB.
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    attempt("limited/ledger.csv", 10000);
    attempt("limited/ledger.csv", 4096);
    out += "limited: " + folder_listing(path("limited")) + "\n";
    out += "size: " + std::to_string(fs::file_size(path("limited/ledger.csv"))) + "\n";
    return out;
  });
  const auto failed = [this](const std::string& rel, const char* text) {
    return "Failed to write export file " + path(rel) + ": " + text + "\n";
  };
  EXPECT_EQ(seen, failed("full/ledger.csv", "No space left on device (os error 28)") +
                      failed("full/new.csv", "No space left on device (os error 28)") +
                      "full: ledger.csv \nkept: yes\n" +
                      failed("limited/ledger.csv", "File too large (os error 27)") +
                      "saved\nlimited: ledger.csv \nsize: 4096\n");
}

// A replaced export keeps the file's permissions (a group-writable ledger
// stays so, whatever the umask); a new one gets the usual
// ones; a link's target is written and the link stays a link.
TEST_F(Commands, AReplacedExportKeepsItsPermissions) {
  put("out/shared.csv", "old");
  put("out/real.pdf", "old");
  fs::permissions(path("out/shared.csv"), fs::perms(0664));
  fs::create_symlink(path("out/real.pdf"), path("out/alias.pdf"));
  const mode_t mask = ::umask(022);
  run_table(
      state_,
      {
          {"over a restricted file", "save_export_file", save_args(path("out/shared.csv"), 3), true,
           "null"},
          {"a new file", "save_export_file", save_args(path("out/fresh.csv"), 2), true, "null"},
          {"through a link", "save_export_file", save_args(path("out/alias.pdf"), 1), true, "null"},
      });
  ::umask(mask);
  EXPECT_EQ(read_file(path("out/shared.csv")), "000");
  EXPECT_EQ(fs::status(path("out/shared.csv")).permissions(), fs::perms(0664));
  EXPECT_EQ(fs::status(path("out/fresh.csv")).permissions(), fs::perms(0644));
  EXPECT_TRUE(fs::is_symlink(path("out/alias.pdf")));
  EXPECT_EQ(read_file(path("out/real.pdf")), "0");
  EXPECT_EQ(folder_listing(path("out")), "alias.pdf fresh.csv real.pdf shared.csv ");
}
