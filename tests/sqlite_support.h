// SQLite helpers of the database suites of both systems: one column of a
// query's rows as text, and a database file marked by a table of its own.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kavri::test {

// The first column of every row, NULL written as "NULL".
inline std::vector<std::string> query_column(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
  }
  sqlite3_finalize(stmt);
  return out;
}

// A real SQLite file that holds one marker table, to tell adopted copies
// apart. SQLite takes the name as UTF-8 on both systems.
inline void make_marked_db(const std::filesystem::path& path, const std::string& marker) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  const std::u8string name = path.u8string();
  ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, ("CREATE TABLE " + marker + " (x)").c_str(), nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace kavri::test
