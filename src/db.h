// The host's per-user database: where it lives, the one-time adoption of a
// legacy database, and opening it with its schema and seeded settings row.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "result.h"

struct sqlite3;

namespace kavri {

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;

// The one connection of the running host, serialised by its own mutex
// (the connection is opened without SQLite's per-connection mutex).
struct LockedConnection {
  std::mutex mutex;
  Connection handle;
};

struct DataPaths {
  std::filesystem::path base_folder;
  std::filesystem::path data_folder;
  std::filesystem::path database;
  std::filesystem::path first_legacy;
  std::filesystem::path second_legacy;
};

// Resolves the folders from LOCALAPPDATA / USERPROFILE. When both are unset
// (as on a Linux desktop) the XDG data home stands in for the base folder, so
// the database never lands in whatever folder the program was started from.
DataPaths resolve_data_paths();

// Creates the data folder when it is missing, adopting the first legacy
// database found on that one start, and returns the path of kavri.db.
// Never fails: every error here surfaces later, when init_db opens the file.
std::filesystem::path prepare_data_folder();

// Opens (creating when missing) the database in WAL mode with synchronous
// NORMAL, creates the schema and seeds the default settings row. On failure
// the connection is closed and the database library's message is returned.
Result<Connection> init_db(const std::filesystem::path& path);

// The fatal start-up text for an init_db failure.
std::string init_db_failure_message(const std::string& error);

}  // namespace kavri
