#include "db.h"

#include <sqlite3.h>

#include <array>
#include <string>
#include <system_error>

#include "platform/env.h"
#include "platform/fs.h"

namespace kavri {

namespace {

constexpr const char* kDataFolderName = "Kavri";
constexpr const char* kDatabaseName = "kavri.db";

constexpr const char* kPragmaJournalWal = "PRAGMA journal_mode = WAL";
constexpr const char* kPragmaSynchronousNormal = "PRAGMA synchronous = NORMAL";

constexpr const char* kCreateWorkspaces =
    "CREATE TABLE IF NOT EXISTS workspaces ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "folder_path TEXT NOT NULL, "
    "indexed_count INTEGER DEFAULT 0, "
    "skipped_count INTEGER DEFAULT 0, "
    "status TEXT NOT NULL, "
    "last_indexed_at INTEGER, "
    "created_at INTEGER NOT NULL)";

constexpr const char* kCreateFiles =
    "CREATE TABLE IF NOT EXISTS files ("
    "id TEXT PRIMARY KEY, "
    "workspace_id TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "relative_path TEXT NOT NULL, "
    "file_type TEXT NOT NULL, "
    "size_bytes INTEGER NOT NULL, "
    "modified_at INTEGER NOT NULL, "
    "index_status TEXT NOT NULL, "
    "skip_reason TEXT, "
    "created_at INTEGER NOT NULL, "
    "FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE)";

constexpr const char* kCreateChunks =
    "CREATE TABLE IF NOT EXISTS chunks ("
    "id TEXT PRIMARY KEY, "
    "workspace_id TEXT NOT NULL, "
    "file_id TEXT NOT NULL, "
    "chunk_index INTEGER NOT NULL, "
    "content TEXT NOT NULL, "
    "citation_label TEXT NOT NULL, "
    "source_file_name TEXT NOT NULL, "
    "page_number INTEGER, "
    "paragraph_number INTEGER, "
    "heading TEXT)";

// Only content is tokenized and searched; the UNINDEXED columns are stored and returned but never
// matched, so chunk search filters on workspace_id by equality and reads the rest as plain values.
// Porter stemming over unicode61 tokens lets "running" match "run".
constexpr const char* kCreateChunksFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5("
    "content, "
    "citation_label UNINDEXED, "
    "workspace_id UNINDEXED, "
    "chunk_id UNINDEXED, "
    "source_file_name UNINDEXED, "
    "tokenize = 'porter unicode61')";

constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS history ("
    "id TEXT PRIMARY KEY, "
    "workspace_id TEXT NOT NULL, "
    "workspace_name TEXT NOT NULL, "
    "entry_type TEXT NOT NULL, "
    "prompt TEXT NOT NULL, "
    "response TEXT NOT NULL, "
    "citations_json TEXT NOT NULL, "
    "has_uncited_warning INTEGER DEFAULT 0, "
    "created_at INTEGER NOT NULL)";

constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings ("
    "id TEXT PRIMARY KEY, "
    "endpoint TEXT NOT NULL, "
    "model_name TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL)";

// INSERT OR IGNORE runs on every open, but only the first inserts the 'default' row; later opens
// leave any saved settings alone.
constexpr const char* kSeedSettings =
    "INSERT OR IGNORE INTO settings (id, endpoint, model_name, updated_at) "
    "VALUES ('default', 'http://127.0.0.1:11434', 'gemma3:latest', 0)";

// Run in this order by init_db, and the first failing step ends it. The seed must follow the
// settings table it fills.
constexpr std::array<const char*, 7> kSchemaSteps = {
    kCreateWorkspaces, kCreateFiles,    kCreateChunks, kCreateChunksFts,
    kCreateHistory,    kCreateSettings, kSeedSettings};

// With a handle, this is the connection's last message; with none, it is the generic text for the
// code. For example, code 14 with no handle gives "unable to open database file (code 14)".
std::string describe(sqlite3* db, int code) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return text + " (code " + std::to_string(code) + ")";
}

// Any entry under the name counts; one whose metadata cannot be read does not.
bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) && !ec;
}

}  // namespace

// Connection's deleter. init_db wraps the handle before it looks at the open result, so a failed
// open's handle is closed too.
void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// The base folder is chosen in this order: LOCALAPPDATA, then USERPROFILE/AppData/Local, then the
// platform default, and last a relative ./AppData/Local. Both legacy paths sit under the same base
// as the new folder.
DataPaths resolve_data_paths() {
  namespace fs = std::filesystem;
  fs::path base;
  if (auto local = platform::env_unicode("LOCALAPPDATA")) {
    base = platform::path_from_utf8(*local);
  } else if (auto profile = platform::env_unicode("USERPROFILE")) {
    base = platform::path_from_utf8(*profile) / "AppData" / "Local";
  } else if (auto xdg = platform::default_local_data_folder()) {
    base = *xdg;
  } else {
    base = fs::path(".") / "AppData" / "Local";
  }
  DataPaths p;
  p.base_folder = base;
  p.data_folder = base / kDataFolderName;
  p.database = p.data_folder / kDatabaseName;
  p.first_legacy = base / "Brackenly" / "brackenly.db";
  p.second_legacy = base / "Vorlaxis" / "vorlaxis.db";
  return p;
}

std::filesystem::path prepare_data_folder() {
  namespace fs = std::filesystem;
  const DataPaths p = resolve_data_paths();
  // Any existing entry under the folder's name, even a file, skips creation and adoption, so
  // adoption happens only on the start that first creates the folder.
  if (entry_exists(p.data_folder)) return p.database;

  std::error_code ec;
  // The error is ignored here; a folder that could not be made shows up when init_db fails to open
  // the file.
  fs::create_directories(p.data_folder, ec);

  // The second legacy database is a candidate only when the first is missing;
  // a failed copy of the first adopts nothing.
  for (const fs::path& legacy : {p.first_legacy, p.second_legacy}) {
    if (!entry_exists(legacy)) continue;
    // This check keeps a database that already exists from being overwritten. The loop stops at
    // the first legacy file present, whether or not the copy succeeds.
    if (!entry_exists(p.database)) {
      fs::copy_file(legacy, p.database, fs::copy_options::overwrite_existing, ec);
    }
    break;
  }
  return p.database;
}

Result<Connection> init_db(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX drops SQLite's own per-connection locking, so every use must hold LockedConnection's
  // mutex. URI lets a path written as a file: URI be read as one.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return make_error(describe(raw, rc));
  // Extended codes make describe's number tell apart subcases such as the various I/O errors.
  sqlite3_extended_result_codes(raw, 1);
  // A locked database is retried for up to 5000 ms before SQLITE_BUSY is returned.
  sqlite3_busy_timeout(raw, 5000);
  // The schema's cascading delete relies on enforcement, which this SQLite
  // build leaves off by default.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);

  // The journal mode comes back as a result row; a database that stays in
  // another mode is not an error.
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(raw, kPragmaJournalWal, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return make_error(describe(raw, rc));
  rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return make_error(describe(raw, rc));

  for (const char* sql : {kPragmaSynchronousNormal}) {
    rc = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return make_error(describe(raw, rc));
  }
  for (const char* sql : kSchemaSteps) {
    rc = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return make_error(describe(raw, rc));
  }
  return db;
}

// Produces the fatal start-up text, for example "Failed to initialize SQLite database: " followed
// by describe's message and code.
std::string init_db_failure_message(const std::string& error) {
  return "Failed to initialize SQLite database: " + error;
}

}  // namespace kavri
