// Chunk search over chunks_fts. The statement is fixed and prepared afresh on
// every call; the work here is in adding nothing around it.
#include "chunk_search.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app_state.h"
#include "ipc_json.h"
#include "platform/unicode.h"
#include "unicode_text.h"

namespace kavri {

namespace {

constexpr char kSearchSql[] =
    "SELECT chunk_id, content, citation_label, source_file_name, bm25(chunks_fts) as rank "
    "FROM chunks_fts WHERE workspace_id = ?1 AND chunks_fts MATCH ?2 "
    "ORDER BY rank ASC LIMIT ?3;";

constexpr std::array<const char*, 4> kTextColumns = {"chunk_id", "content", "citation_label",
                                                     "source_file_name"};

bool is_kept(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           (c >= '\t' && c <= '\r');
  }
  return platform::is_alphabetic(c) || platform::is_white_space(c) || platform::is_number(c);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return platform::is_white_space(c);
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_BLOB:
      return "Blob";
    case SQLITE_NULL:
      return "Null";
    default:
      return "Text";
  }
}

Error column_type_error(int index, const char* name, int type) {
  return make_error("Invalid column type " + std::string(type_name(type)) +
                    " at index: " + std::to_string(index) + ", name: " + name);
}

// Finalizes the statement on every way out.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

}  // namespace

std::string build_match_expression(std::string_view query) {
  std::string expression;
  std::string word;
  auto end_word = [&] {
    // Shorter than two bytes: a single ASCII letter or digit.
    // Every word is quoted: the user's "AND", "OR", "NOT" or "NEAR" is a
    // word to look for, never an operator that would break the expression.
    // Punctuation is gone by now, so no word holds a quote of its own.
    if (word.size() >= 2) {
      if (!expression.empty()) expression += " OR ";
      expression += '"';
      expression += word;
      expression += '"';
    }
    word.clear();
  };
  std::size_t i = 0;
  while (i < query.size()) {
    const std::size_t start = i;
    const std::int32_t c = platform::next_code_point(query, i);
    // An ill-formed byte sequence is no character of any class: a blank.
    if (c < 0 || !is_kept(static_cast<char32_t>(c)) || is_white_space(static_cast<char32_t>(c))) {
      end_word();
      continue;
    }
    word.append(query.substr(start, i - start));
  }
  end_word();
  return expression;
}

Result<std::vector<SearchResultRow>> search_chunks(sqlite3* db, std::string_view workspace_id,
                                                   std::string_view query, std::uint64_t limit) {
  std::vector<SearchResultRow> rows;
  const std::string expression = build_match_expression(query);
  if (expression.empty()) return rows;

  auto failure = [db] { return make_error(sqlite3_errmsg(db)); };
  Statement stmt;
  if (sqlite3_prepare_v2(db, kSearchSql, sizeof kSearchSql - 1, &stmt.handle, nullptr) !=
      SQLITE_OK) {
    return failure();
  }
  if (sqlite3_bind_text(stmt.handle, 1, workspace_id.data(), static_cast<int>(workspace_id.size()),
                        SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_bind_text(stmt.handle, 2, expression.data(), static_cast<int>(expression.size()),
                        SQLITE_STATIC) != SQLITE_OK ||
      // 2^63 and above turn negative, which SQLite reads as no limit.
      sqlite3_bind_int64(stmt.handle, 3, static_cast<sqlite3_int64>(limit)) != SQLITE_OK) {
    return failure();
  }
  for (;;) {
    const int rc = sqlite3_step(stmt.handle);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failure();
    std::array<std::string_view, 4> text;
    for (int col = 0; col < 4; ++col) {
      const int type = sqlite3_column_type(stmt.handle, col);
      if (type != SQLITE_TEXT) return column_type_error(col, kTextColumns[col], type);
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle, col));
      if (data == nullptr) return failure();  // out of memory while converting
      text[col] =
          std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle, col)));
    }
    const int rank_type = sqlite3_column_type(stmt.handle, 4);
    if (rank_type != SQLITE_FLOAT && rank_type != SQLITE_INTEGER) {
      return column_type_error(4, "rank", rank_type);
    }
    // SQLite stores whatever bytes were written as text; the reply must be
    // UTF-8, so a stray byte becomes U+FFFD instead of spoiling the answer.
    SearchResultRow& row = rows.emplace_back();
    row.id = utf8_lossy(text[0]);
    row.workspace_id = workspace_id;
    row.content = utf8_lossy(text[1]);
    row.citation_label = utf8_lossy(text[2]);
    row.source_file_name = utf8_lossy(text[3]);
    row.rank = sqlite3_column_double(stmt.handle, 4);
  }
  return rows;
}

Result<std::vector<SearchResultRow>> search_chunks_cmd(AppState& state,
                                                       std::string_view workspace_id,
                                                       std::string_view query,
                                                       std::optional<std::uint64_t> limit) {
  // Taken first, even for a query that turns out empty. A std::mutex is never
  // left poisoned: a holder that throws unlocks it on the way out.
  std::lock_guard<std::mutex> lock(state.conn.mutex);
  return search_chunks(state.conn.handle.get(), workspace_id, query,
                       limit.value_or(kDefaultSearchLimit));
}

std::string to_json_text(const std::vector<SearchResultRow>& rows) {
  std::string out = "[";
  bool first = true;
  for (const auto& row : rows) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":";
    append_json_string(out, row.id);
    out += ",\"workspace_id\":";
    append_json_string(out, row.workspace_id);
    out += ",\"file_id\":";
    append_json_string(out, row.file_id);
    out += ",\"content\":";
    append_json_string(out, row.content);
    out += ",\"citation_label\":";
    append_json_string(out, row.citation_label);
    out += ",\"source_file_name\":";
    append_json_string(out, row.source_file_name);
    out += ",\"rank\":";
    // The shortest text that reads back as the same double; JSON has no NaN
    // or infinity.
    if (std::isfinite(row.rank)) {
      char buffer[32];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, row.rank);
      out.append(buffer, ec == std::errc() ? end : buffer);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += ']';
  return out;
}

Result<SearchResultRow> search_result_row_from_json(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return make_error("expected a JSON object");
  SearchResultRow row;
  const std::array<std::pair<const char*, std::string*>, 6> texts = {{
      {"id", &row.id},
      {"workspace_id", &row.workspace_id},
      {"file_id", &row.file_id},
      {"content", &row.content},
      {"citation_label", &row.citation_label},
      {"source_file_name", &row.source_file_name},
  }};
  for (const auto& [key, field] : texts) {
    auto it = value.find(key);
    if (it == value.end()) return make_error(std::string("missing field `") + key + "`");
    if (!it->is_string()) return make_error(std::string("invalid type for `") + key + "`");
    *field = it->get<std::string>();
  }
  auto rank = value.find("rank");
  if (rank == value.end()) return make_error("missing field `rank`");
  if (!rank->is_number()) return make_error("invalid type for `rank`");
  row.rank = rank->get<double>();
  return row;
}

}  // namespace kavri
