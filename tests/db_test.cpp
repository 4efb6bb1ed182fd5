// The data folder and database on real files in temp folders.
#include "db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sqlite_support.h"
#include "test_support.h"

namespace fs = std::filesystem;
using kavri::test::CwdGuard;
using kavri::test::make_marked_db;
using kavri::test::query_column;
using kavri::test::read_file;
using kavri::test::ScopedEnv;
using kavri::test::TempDir;
using kavri::test::write_file;

// Each case sets all four variables, a nullptr leaving one unset. Going by the cases, the first
// one that is set picks the folder: LOCALAPPDATA, then USERPROFILE plus AppData/Local, then
// XDG_DATA_HOME, then HOME plus .local/share. A LOCALAPPDATA that is not valid UTF-8 is passed
// over.
TEST(DataFolder, ResolvesFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* localappdata;  // nullptr: unset
    const char* userprofile;   // nullptr: unset
    const char* xdg;           // nullptr: unset
    const char* home;          // nullptr: unset
    std::string expected;      // relative ones are taken against the temp folder
  };
  TempDir tmp;
  // An empty variable still counts as set, so the result is relative, e.g. "" gives
  // "Kavri/kavri.db". Making the temp folder the working folder keeps such a path inside it.
  CwdGuard cwd(tmp.path());
  const std::vector<Case> cases = {
      {"localappdata wins", "/la", "/up", "/xdg", "/h", "/la/Kavri/kavri.db"},
      {"profile when localappdata unset", nullptr, "/up", "/xdg", "/h",
       "/up/AppData/Local/Kavri/kavri.db"},
      {"empty localappdata counts as set", "", "/up", "/xdg", "/h", "Kavri/kavri.db"},
      {"empty profile counts as set", nullptr, "", "/xdg", "/h", "AppData/Local/Kavri/kavri.db"},
      {"localappdata that is not UTF-8 counts as unset", "/bad\xff", "/up", "/xdg", "/h",
       "/up/AppData/Local/Kavri/kavri.db"},
      {"both unset: the XDG data home", nullptr, nullptr, "/xdg", "/h", "/xdg/Kavri/kavri.db"},
      {"both unset, no XDG data home: under HOME", nullptr, nullptr, nullptr, "/home/someone",
       "/home/someone/.local/share/Kavri/kavri.db"},
  };
  // The guards live in the loop body, so each case's variables are put back before the next case
  // sets its own.
  for (const auto& c : cases) {
    ScopedEnv a("LOCALAPPDATA", c.localappdata);
    ScopedEnv b("USERPROFILE", c.userprofile);
    ScopedEnv x("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(kavri::resolve_data_paths().database.string(), c.expected) << c.name;
  }
}

// prepare_data_folder copies into Kavri/kavri.db the first legacy database that exists: Brackenly,
// then Vorlaxis, both under LOCALAPPDATA. It does so only while the Kavri folder is absent. A
// failed copy does not fall back to the second file.
TEST(LegacyAdoption, FirstLegacyWinsAndFailuresAdoptNothing) {
  struct Case {
    const char* name;
    bool first;            // a first legacy database
    bool first_is_folder;  // ...which is a folder, so copying it fails
    bool second;           // a second legacy database
    bool data_folder;      // the data folder exists already (kavri.db deleted by the user)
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
    // A fresh temp folder per case, so legacy files and a Kavri folder from one case cannot change
    // the next.
    TempDir tmp;
    ScopedEnv a("LOCALAPPDATA", tmp.path().c_str());
    // A folder at the first legacy path exists, so it is the one chosen, but copying it fails.
    if (c.first_is_folder) {
      fs::create_directories(tmp / "Brackenly" / "brackenly.db");
    } else if (c.first) {
      make_marked_db(tmp / "Brackenly" / "brackenly.db", "from_first");
    }
    if (c.second) make_marked_db(tmp / "Vorlaxis" / "vorlaxis.db", "from_second");
    if (c.data_folder) fs::create_directories(tmp / "Kavri");

    // The database path is returned whether or not anything was adopted.
    const fs::path db = kavri::prepare_data_folder();
    EXPECT_EQ(db, tmp / "Kavri" / "kavri.db");
    // With nothing adopted there is no file yet. init_db then creates the database, and no marker
    // object may appear in sqlite_master.
    if (c.adopted == nullptr) {
      EXPECT_FALSE(fs::exists(db));
      // The database made afterwards starts empty: nothing of the second
      // legacy file slipped in.
      auto conn = kavri::init_db(db);
      ASSERT_TRUE(conn.ok()) << conn.error();
      EXPECT_TRUE(
          query_column(conn->get(), "SELECT name FROM sqlite_master WHERE name LIKE 'from_%'")
              .empty());
      continue;
    }
    // The expected source follows the marker: "from_first" is the Brackenly file, anything else
    // the Vorlaxis file.
    const fs::path source = std::string(c.adopted) == "from_first"
                                ? tmp / "Brackenly" / "brackenly.db"
                                : tmp / "Vorlaxis" / "vorlaxis.db";
    // The adopted database must match its source byte for byte.
    EXPECT_EQ(read_file(db), read_file(source));
    EXPECT_TRUE(fs::exists(source)) << "the legacy file stays where it is";
  }
}

// A fresh database gets WAL journaling and synchronous 1, which is NORMAL in SQLite.
TEST(InitDb, CreatesSchemaSeedAndWal) {
  TempDir tmp;
  auto conn = kavri::init_db(tmp / "kavri.db");
  ASSERT_TRUE(conn.ok()) << conn.error();
  sqlite3* db = conn->get();
  EXPECT_EQ(query_column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(query_column(db, "PRAGMA synchronous"), std::vector<std::string>{"1"});
  // The FTS shadow tables (chunks_fts_*) and SQLite's internal tables are left out. Ordering by
  // rowid lists the tables in the order they were created.
  EXPECT_EQ(query_column(db,
                         "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                         "'chunks_fts_%' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{"workspaces", "files", "chunks", "chunks_fts", "history",
                                      "settings"}));
  // The one seeded settings row has id "default", the local endpoint and model, and updated_at 0.
  EXPECT_EQ(query_column(db,
                         "SELECT id || '|' || endpoint || '|' || model_name || '|' || "
                         "updated_at FROM settings"),
            std::vector<std::string>{"default|http://127.0.0.1:11434|gemma3:latest|0"});
  // Columns are compared in declared order (cid), so a reordering counts as a change.
  EXPECT_EQ(query_column(db, "SELECT name FROM pragma_table_info('chunks') ORDER BY cid"),
            (std::vector<std::string>{"id", "workspace_id", "file_id", "chunk_index", "content",
                                      "citation_label", "source_file_name", "page_number",
                                      "paragraph_number", "heading"}));
  EXPECT_EQ(query_column(db, "SELECT name FROM pragma_table_info('chunks_fts') ORDER BY cid"),
            (std::vector<std::string>{"content", "citation_label", "workspace_id", "chunk_id",
                                      "source_file_name"}));
  // files.workspace_id references workspaces and is declared ON DELETE CASCADE.
  EXPECT_EQ(query_column(db,
                         "SELECT \"table\" || '.' || \"from\" || '>' || \"on_delete\" FROM "
                         "pragma_foreign_key_list('files')"),
            std::vector<std::string>{"workspaces.workspace_id>CASCADE"});
}

// One exec runs the statements in order. The workspace is inserted before the file that references
// it, and deleting the workspace must then take the file row with it.
TEST(InitDb, FtsUsesPorterStemmingAndCascadeIsLive) {
  TempDir tmp;
  auto conn = kavri::init_db(tmp / "kavri.db");
  ASSERT_TRUE(conn.ok());
  sqlite3* db = conn->get();
  ASSERT_EQ(
      sqlite3_exec(db,
                   "INSERT INTO chunks_fts VALUES ('reconciling the ledgers','L','w','c','f');"
                   "INSERT INTO workspaces (id,name,folder_path,status,created_at) VALUES "
                   "('w','W','/x','ready',1);"
                   "INSERT INTO files (id,workspace_id,name,relative_path,file_type,size_bytes,"
                   "modified_at,index_status,created_at) VALUES "
                   "('f','w','a','a','txt',1,1,'done',1);"
                   "DELETE FROM workspaces WHERE id='w';",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  // "reconcile" matches "reconciling" only if the tokenizer stems.
  EXPECT_EQ(query_column(db, "SELECT chunk_id FROM chunks_fts WHERE chunks_fts MATCH 'reconcile'"),
            std::vector<std::string>{"c"});
  // files is empty only if foreign keys are enforced on the connection init_db returns; a declared
  // CASCADE alone is not enough.
  EXPECT_TRUE(query_column(db, "SELECT id FROM files").empty());
}

// Reopening must not reseed: the edited settings row survives a second init_db.
TEST(InitDb, SecondStartChangesNothing) {
  TempDir tmp;
  const fs::path path = tmp / "kavri.db";
  {
    auto conn = kavri::init_db(path);
    ASSERT_TRUE(conn.ok());
    ASSERT_EQ(
        sqlite3_exec(conn->get(),
                     "UPDATE settings SET model_name='other', updated_at=7 WHERE id='default'",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  // The first connection went out of scope at the end of the block above, before this second open.
  auto conn = kavri::init_db(path);
  ASSERT_TRUE(conn.ok());
  // model_name and updated_at are concatenated, so "other7" proves both edits were kept.
  EXPECT_EQ(query_column(conn->get(), "SELECT model_name || updated_at FROM settings"),
            std::vector<std::string>{"other7"});
}

TEST(InitDb, FailuresCarryTheDatabaseMessage) {
  TempDir tmp;
  // 4096 bytes of 'x' carry no SQLite header, so opening fails with SQLite's own "file is not a
  // database" text.
  write_file(tmp / "garbage.db", std::string(4096, 'x'));
  auto not_db = kavri::init_db(tmp / "garbage.db");
  ASSERT_FALSE(not_db.ok());
  EXPECT_NE(not_db.error().find("file is not a database"), std::string::npos) << not_db.error();

  // A file named Kavri where the data folder should be.
  ScopedEnv a("LOCALAPPDATA", tmp.path().c_str());
  // A plain file named Kavri stands where the data folder must go.
  write_file(tmp / "Kavri", "not a folder");
  // prepare_data_folder still returns the path under Kavri, leaving init_db to fail on it.
  const fs::path db = kavri::prepare_data_folder();
  auto blocked = kavri::init_db(db);
  ASSERT_FALSE(blocked.ok());
  // rfind(prefix, 0) == 0 is a starts-with check on the prefixed message.
  EXPECT_EQ(kavri::init_db_failure_message(blocked.error())
                .rfind("Failed to initialize SQLite database: unable to open database file", 0),
            0u)
      << blocked.error();
}

// A settings table that already exists but lacks the expected columns makes init_db fail. The
// error names the missing endpoint column.
TEST(InitDb, AdoptedSettingsTableThatDoesNotFitFails) {
  TempDir tmp;
  const fs::path path = tmp / "kavri.db";
  sqlite3* raw = nullptr;
  // sqlite3_open creates the file, so init_db finds a database it did not make.
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE settings (id TEXT PRIMARY KEY, other TEXT)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto conn = kavri::init_db(path);
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().find("endpoint"), std::string::npos) << conn.error();
}
