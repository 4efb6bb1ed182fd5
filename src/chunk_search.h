// Chunk search: ranks the indexed text chunks of one workspace against a
// free-text query through the full-text table chunks_fts and FTS5's bm25.
// The query never reaches FTS5 as written: it becomes a plain OR of its words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct sqlite3;

namespace kavri {

struct AppState;

struct SearchResultRow {
  std::string id;            // the hit's chunk_id
  std::string workspace_id;  // the caller's, not the row's
  std::string file_id;       // always empty
  std::string content;
  std::string citation_label;
  std::string source_file_name;
  double rank = 0;  // bm25: lower is better
};

inline constexpr std::uint64_t kDefaultSearchLimit = 8;

// The query's words (alphanumeric runs, every other character a blank),
// words of fewer than two bytes dropped, each in double quotes (an FTS5
// string, so no word is read as an operator), joined with " OR ". Possibly
// empty.
std::string build_match_expression(std::string_view query);

// Runs the ranking statement; an empty match expression touches no database.
// The error is the database library's message.
Result<std::vector<SearchResultRow>> search_chunks(sqlite3* db, std::string_view workspace_id,
                                                   std::string_view query, std::uint64_t limit);

// The command body: locks the connection, applies the default limit.
Result<std::vector<SearchResultRow>> search_chunks_cmd(AppState& state,
                                                       std::string_view workspace_id,
                                                       std::string_view query,
                                                       std::optional<std::uint64_t> limit);

// Compact JSON array with the keys id, workspace_id, file_id, content,
// citation_label, source_file_name, rank in this order.
std::string to_json_text(const std::vector<SearchResultRow>& rows);

// Reads one record back from JSON with the same keys.
Result<SearchResultRow> search_result_row_from_json(std::string_view json);

}  // namespace kavri
