// The data folder and database on Windows: LOCALAPPDATA and USERPROFILE set,
// empty, unset or not valid Unicode, the "." fall-back, paths joined with
// backslashes, non-ASCII user folders, legacy adoption, and the SQLite build
// of this program (write-ahead log, FTS5 with Porter stemming, cascading
// foreign keys) on real files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db.h"
#include "platform/fs.h"
#include "sqlite_support.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::CwdGuard;
using test::make_marked_db;
using test::query_column;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// Sets a variable to raw UTF-16 (which may hold an unpaired surrogate, as
// Windows allows) for the lifetime of the object.
class RawEnv {
 public:
  RawEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[32767];
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, old, 32767);
    had_old_ = length != 0 || GetLastError() == ERROR_SUCCESS;
    old_.assign(old, length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~RawEnv() { SetEnvironmentVariableW(name_.c_str(), had_old_ ? old_.c_str() : nullptr); }

 private:
  std::wstring name_;
  std::wstring old_;
  bool had_old_ = false;
};

TEST(Win32DataFolder, ResolvesFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* localappdata;  // nullptr: unset
    const char* userprofile;   // nullptr: unset
    std::wstring database;
    std::wstring first_legacy;
  };
  const std::vector<Case> cases = {
      {"LOCALAPPDATA wins", "C:\\Users\\u\\AppData\\Local", "C:\\Users\\other",
       L"C:\\Users\\u\\AppData\\Local\\Kavri\\kavri.db",
       L"C:\\Users\\u\\AppData\\Local\\Brackenly\\brackenly.db"},
      {"no separator added after one", "D:\\data\\", nullptr, L"D:\\data\\Kavri\\kavri.db",
       L"D:\\data\\Brackenly\\brackenly.db"},
      {"used exactly as it is", "C:/la", nullptr, L"C:/la\\Kavri\\kavri.db",
       L"C:/la\\Brackenly\\brackenly.db"},
      {"USERPROFILE when LOCALAPPDATA is unset", nullptr, "C:\\Users\\u",
       L"C:\\Users\\u\\AppData\\Local\\Kavri\\kavri.db",
       L"C:\\Users\\u\\AppData\\Local\\Brackenly\\brackenly.db"},
      {"a user folder that is not ASCII", nullptr, "C:\\Users\\José Ñúñez",
       L"C:\\Users\\Jos\u00e9 \u00d1\u00fa\u00f1ez\\AppData\\Local\\Kavri\\kavri.db",
       L"C:\\Users\\Jos\u00e9 \u00d1\u00fa\u00f1ez\\AppData\\Local\\Brackenly\\brackenly.db"},
      {"empty LOCALAPPDATA counts as set", "", "C:\\Users\\u", L"Kavri\\kavri.db",
       L"Brackenly\\brackenly.db"},
      {"empty USERPROFILE counts as set", nullptr, "", L"AppData\\Local\\Kavri\\kavri.db",
       L"AppData\\Local\\Brackenly\\brackenly.db"},
      {"both unset: the current folder", nullptr, nullptr, L".\\AppData\\Local\\Kavri\\kavri.db",
       L".\\AppData\\Local\\Brackenly\\brackenly.db"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("LOCALAPPDATA", c.localappdata);
    ScopedEnv b("USERPROFILE", c.userprofile);
    const DataPaths p = resolve_data_paths();
    EXPECT_EQ(p.database.wstring(), c.database) << c.name;
    EXPECT_EQ(p.first_legacy.wstring(), c.first_legacy) << c.name;
    EXPECT_EQ(p.second_legacy.parent_path().filename(), "Vorlaxis") << c.name;
  }
}

TEST(Win32DataFolder, VariablesThatAreNotUnicodeFallBack) {
  RawEnv local(L"LOCALAPPDATA", L"C:\\bad\xD800name");
  {
    ScopedEnv profile("USERPROFILE", "C:\\Users\\u");
    EXPECT_EQ(resolve_data_paths().database.wstring(),
              L"C:\\Users\\u\\AppData\\Local\\Kavri\\kavri.db");
  }
  RawEnv profile(L"USERPROFILE", L"\xDC00");
  EXPECT_EQ(resolve_data_paths().database.wstring(), L".\\AppData\\Local\\Kavri\\kavri.db");
}

TEST(Win32DataFolder, BothUnsetCreatesTheFolderUnderTheWorkingFolder) {
  TempDir tmp;
  CwdGuard cwd(tmp.path());
  ScopedEnv a("LOCALAPPDATA", nullptr);
  ScopedEnv b("USERPROFILE", nullptr);
  const fs::path db = prepare_data_folder();
  EXPECT_EQ(db.wstring(), L".\\AppData\\Local\\Kavri\\kavri.db");
  auto conn = init_db(db);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(fs::is_regular_file(tmp / "AppData" / "Local" / "Kavri" / "kavri.db"));
}

TEST(Win32LegacyAdoption, FirstLegacyWinsAndFailuresAdoptNothing) {
  struct Case {
    const char* name;
    bool first;            // a first legacy database
    bool first_is_folder;  // ...which is a folder, so copying it fails
    bool second;           // a second legacy database
    bool data_folder;      // the data folder exists already
    const char* adopted;   // the marker found in kavri.db, or nullptr: no file
  };
  const std::vector<Case> cases = {
      {"first wins over second", true, false, true, false, "from_first"},
      {"second when the first is missing", false, false, true, false, "from_second"},
      {"a failed first copy adopts nothing", true, true, true, false, nullptr},
      {"an existing data folder adopts nothing", true, false, true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // A base folder whose name is not ASCII, as many Windows user folders are.
    const fs::path base = tmp.path() / L"Jos\u00e9";
    fs::create_directories(base);
    ScopedEnv local("LOCALAPPDATA", base.string().c_str());
    if (c.first_is_folder) {
      fs::create_directories(base / "Brackenly" / "brackenly.db");
    } else if (c.first) {
      make_marked_db(base / "Brackenly" / "brackenly.db", "from_first");
    }
    if (c.second) make_marked_db(base / "Vorlaxis" / "vorlaxis.db", "from_second");
    if (c.data_folder) fs::create_directories(base / "Kavri");

    const fs::path db = prepare_data_folder();
    EXPECT_TRUE(test::win32::same_file(db.parent_path(), base / "Kavri"));
    if (c.adopted == nullptr) {
      EXPECT_FALSE(fs::exists(db));
      continue;
    }
    const fs::path source = std::string(c.adopted) == "from_first"
                                ? base / "Brackenly" / "brackenly.db"
                                : base / "Vorlaxis" / "vorlaxis.db";
    EXPECT_EQ(read_file(db), read_file(source));
    EXPECT_TRUE(fs::exists(source)) << "the legacy file stays where it is";
    auto conn = init_db(db);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ(query_column(conn->get(), "SELECT name FROM sqlite_master WHERE name LIKE 'from_%'"),
              std::vector<std::string>{c.adopted});
  }
}

TEST(Win32InitDb, SchemaWalFtsAndCascadeInAFolderThatIsNotAscii) {
  TempDir tmp;
  const fs::path folder = tmp.path() / L"donn\u00e9es \u65e5\u672c";
  fs::create_directories(folder);
  const fs::path path = folder / "kavri.db";
  {
    auto conn = init_db(path);
    ASSERT_TRUE(conn.ok()) << conn.error();
    sqlite3* db = conn->get();
    EXPECT_EQ(query_column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(query_column(db, "PRAGMA synchronous"), std::vector<std::string>{"1"});
    EXPECT_EQ(query_column(db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(query_column(db,
                           "SELECT id || '|' || endpoint || '|' || model_name || '|' || "
                           "updated_at FROM settings"),
              std::vector<std::string>{"default|http://127.0.0.1:11434|gemma3:latest|0"});
    ASSERT_EQ(
        sqlite3_exec(db,
                     "INSERT INTO chunks_fts VALUES ('reconciling the ledgers','L','w','c','f');"
                     "INSERT INTO workspaces (id,name,folder_path,status,created_at) VALUES "
                     "('w','W','C:\\x','ready',1);"
                     "INSERT INTO files (id,workspace_id,name,relative_path,file_type,size_bytes,"
                     "modified_at,index_status,created_at) VALUES "
                     "('f','w','a','a','txt',1,1,'done',1);"
                     "DELETE FROM workspaces WHERE id='w';"
                     "UPDATE settings SET model_name='other' WHERE id='default';",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_EQ(
        query_column(db, "SELECT chunk_id FROM chunks_fts WHERE chunks_fts MATCH 'reconcile'"),
        std::vector<std::string>{"c"});
    EXPECT_TRUE(query_column(db, "SELECT id FROM files").empty());
    // The write-ahead log sits beside the database while it is open.
    EXPECT_TRUE(fs::exists(folder / "kavri.db-wal"));
  }
  EXPECT_TRUE(fs::is_regular_file(path));
  // A second start changes nothing.
  auto again = init_db(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(query_column(again->get(), "SELECT model_name FROM settings"),
            std::vector<std::string>{"other"});
}

TEST(Win32InitDb, AFileWhereTheDataFolderShouldBeEndsStartUp) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", tmp.path().string().c_str());
  test::write_file(tmp / "Kavri", "not a folder");
  auto blocked = init_db(prepare_data_folder());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(init_db_failure_message(blocked.error())
                .rfind("Failed to initialize SQLite database: unable to open database file", 0),
            0u)
      << blocked.error();
}

}  // namespace
}  // namespace kavri
