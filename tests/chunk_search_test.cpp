// Chunk search: the match-expression table, ranking on a small real index in
// a database made by init_db, limits, and the database's own failures.
#include "chunk_search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app_state.h"
#include "db.h"
#include "test_support.h"

using kavri::build_match_expression;
using kavri::SearchResultRow;
using kavri::test::TempDir;

namespace {

struct Row {
  const char* content;
  const char* workspace;
  const char* chunk_id;
};

// A real database file with the host's schema and the given rows indexed.
class IndexedDb {
 public:
  explicit IndexedDb(const std::vector<Row>& rows) {
    auto conn = kavri::init_db(tmp_ / "kavri.db");
    if (!conn) throw std::runtime_error(conn.error());
    state_.conn.handle = std::move(conn.value());
    for (const auto& r : rows) {
      exec(
          "INSERT INTO chunks_fts (content, citation_label, workspace_id, chunk_id, "
          "source_file_name) VALUES ('" +
          std::string(r.content) + "', 'label-" + r.chunk_id + "', '" + r.workspace + "', '" +
          r.chunk_id + "', 'file-" + r.chunk_id + ".pdf')");
    }
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string message = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(message + " in " + sql);
    }
  }
  sqlite3* db() { return state_.conn.handle.get(); }
  kavri::AppState& state() { return state_; }

 private:
  TempDir tmp_;
  kavri::AppState state_;
};

std::vector<std::string> ids(const std::vector<SearchResultRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

}  // namespace

TEST(ChunkSearch, BuildsOrExpressionsOfQuotedWords) {
  struct ExpressionCase {
    const char* query;
    const char* expression;
  };
  const std::vector<ExpressionCase> cases = {
      {"", ""},
      {"?!., ;", ""},
      {"a b 1", ""},
      {"R&D and Q&A", "\"and\""},
      {"e-mail", "\"mail\""},
      {"é", "\"é\""},
      {"tax tax", "\"tax\" OR \"tax\""},
      {"tax AND audit", "\"tax\" OR \"AND\" OR \"audit\""},
      {"OR", "\"OR\""},
      {"  revenue\t\tvariance\n2024 ", "\"revenue\" OR \"variance\" OR \"2024\""},
      {"\"quoted\" NEAR(x y) col:word*", "\"quoted\" OR \"NEAR\" OR \"col\" OR \"word\""},
      {"tax_audit don't", "\"tax\" OR \"audit\" OR \"don\""},
      {"Straße ÜBER", "\"Straße\" OR \"ÜBER\""},  // no folding, no normalisation
      {"tax\u00A0audit\u3000ledger\u2028memo\u0085note",
       "\"tax\" OR \"audit\" OR \"ledger\" OR \"memo\" OR \"note\""},
      {"tax\u200Baudit",
       "\"tax\" OR \"audit\""},  // zero-width space is no White_Space, yet not kept
      {"e\u0301te", "\"te\""},   // a combining mark is neither alphabetic nor numeric
      {"日本語 文書", "\"日本語\" OR \"文書\""},
      {"١٢٣ x² ½ Ⅻ", "\"١٢٣\" OR \"x²\" OR \"½\" OR \"Ⅻ\""},  // Nd, No, No, Nl
      {"tax💰audit", "\"tax\" OR \"audit\""},
      {"ab\xff"
       "cd \xc3",
       "\"ab\" OR \"cd\""},  // ill-formed bytes are blanks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_match_expression(c.query), c.expression) << c.query;
  }
}

TEST(ChunkSearch, RanksBestMatchFirstWithinTheWorkspace) {
  IndexedDb db({
      {"quarterly revenue summary for the board", "ws1", "c1"},
      {"revenue revenue revenue variance variance", "ws1", "c2"},
      {"unrelated minutes of a meeting", "ws1", "c3"},
      {"revenue variance explained", "ws1", "c4"},
      {"revenue variance in another workspace", "ws2", "c5"},
  });
  auto result = kavri::search_chunks(db.db(), "ws1", "Revenue, variance!", 8);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(ids(*result), (std::vector<std::string>{"c2", "c4", "c1"}));
  for (std::size_t i = 0; i < result->size(); ++i) {
    const auto& row = (*result)[i];
    EXPECT_EQ(row.workspace_id, "ws1");
    EXPECT_EQ(row.file_id, "");
    EXPECT_EQ(row.citation_label, "label-" + row.id);
    EXPECT_EQ(row.source_file_name, "file-" + row.id + ".pdf");
    if (i > 0) {
      EXPECT_LE((*result)[i - 1].rank, row.rank);
    }
  }
  EXPECT_EQ((*result)[1].content, "revenue variance explained");

  // Porter stemming decides word endings; the tokenizer folds case.
  auto stemmed = kavri::search_chunks(db.db(), "ws1", "MEETINGS", 8);
  ASSERT_TRUE(stemmed.ok()) << stemmed.error();
  EXPECT_EQ(ids(*stemmed), (std::vector<std::string>{"c3"}));

  auto other = kavri::search_chunks(db.db(), "ws-none", "revenue", 8);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->empty());
}

TEST(ChunkSearch, AppliesTheLimit) {
  std::vector<Row> rows;
  std::vector<std::string> storage;
  storage.reserve(20);
  for (int i = 0; i < 20; ++i) storage.push_back("c" + std::to_string(i));
  for (int i = 0; i < 20; ++i) rows.push_back({"ledger entry", "ws", storage[i].c_str()});
  IndexedDb db(rows);

  struct LimitCase {
    const char* name;
    std::optional<std::uint64_t> limit;
    std::size_t count;
  };
  const std::vector<LimitCase> cases = {
      {"absent: eight", std::nullopt, 8},
      {"zero", 0, 0},
      {"three", 3, 3},
      {"more than there are", 100, 20},
      {"2^63 reads as negative: no limit", std::uint64_t{1} << 63, 20},
      {"largest", UINT64_MAX, 20},
  };
  for (const auto& c : cases) {
    auto result = kavri::search_chunks_cmd(db.state(), "ws", "ledger", c.limit);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(result->size(), c.count) << c.name;
    // The connection lock is released on every path.
    ASSERT_TRUE(db.state().conn.mutex.try_lock()) << c.name;
    db.state().conn.mutex.unlock();
  }
}

TEST(ChunkSearch, OperatorWordsAreSearchedAsWords) {
  // What a finance user types: FTS5's operator words in capitals, alone or
  // between other words. Each is a word to find, matched through the
  // tokenizer like any other (case folded, stemmed).
  IndexedDb db({
      {"profit and loss statement for March", "ws", "pl"},
      {"invoices not paid by the due date", "ws", "unpaid"},
      {"either cash or accrual basis", "ws", "basis"},
      {"vendor near the head office", "ws", "near"},
      {"balance sheet", "ws", "bs"},
  });
  struct OperatorCase {
    const char* query;
    std::vector<std::string> hits;  // as a set: ranks among them are bm25's
  };
  for (const auto& c : std::vector<OperatorCase>{
           {"profit AND loss", {"pl"}},
           {"NOT paid", {"unpaid"}},
           {"OR", {"basis"}},
           {"AND", {"pl"}},
           {"NEAR", {"near"}},
           {"NEAR(vendor office)", {"near"}},
           {"balance AND NOT sheet", {"bs", "unpaid", "pl"}},
           {"\"paid\" OR", {"unpaid", "basis"}},
       }) {
    auto result = kavri::search_chunks_cmd(db.state(), "ws", c.query, std::nullopt);
    ASSERT_TRUE(result.ok()) << c.query << ": " << result.error();
    auto got = ids(*result);
    auto want = c.hits;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.query;
    ASSERT_TRUE(db.state().conn.mutex.try_lock());
    db.state().conn.mutex.unlock();
  }
}

TEST(ChunkSearch, ReportsTheDatabaseFailures) {
  IndexedDb db({{"tax audit memo", "ws", "c1"}});
  db.exec("DROP TABLE chunks_fts");
  auto result = kavri::search_chunks_cmd(db.state(), "ws", "tax", std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no such table: chunks_fts");
  // The connection lock is released on the failing path too.
  ASSERT_TRUE(db.state().conn.mutex.try_lock());
  db.state().conn.mutex.unlock();
}

TEST(ChunkSearch, AHitWithoutTextFailsTheWholeCall) {
  IndexedDb db({{"tax tax tax", "ws", "good"}});
  db.exec(
      "INSERT INTO chunks_fts (content, citation_label, workspace_id, chunk_id, "
      "source_file_name) VALUES ('tax', 'l', 'ws', NULL, 'f')");
  db.exec(
      "INSERT INTO chunks_fts (content, citation_label, workspace_id, chunk_id, "
      "source_file_name) VALUES ('tax memo', 7, 'ws', 'n', 'f')");
  auto result = kavri::search_chunks(db.db(), "ws", "tax", 8);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Invalid column type Null at index: 0, name: chunk_id");

  auto second = kavri::search_chunks(db.db(), "ws", "memo", 8);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Invalid column type Integer at index: 2, name: citation_label");
}

TEST(ChunkSearch, AnEmptyExpressionTouchesNoDatabase) {
  // No connection at all: any database work would fail or crash here.
  for (const char* query : {"", "a b 1", "&&& ---", "x"}) {
    auto rows = kavri::search_chunks(nullptr, "ws", query, 8);
    ASSERT_TRUE(rows.ok()) << query;
    EXPECT_TRUE(rows->empty()) << query;
  }
  kavri::AppState state;
  auto rows = kavri::search_chunks_cmd(state, "ws", "? !", std::nullopt);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST(ChunkSearch, WritesAndReadsTheRecord) {
  std::vector<SearchResultRow> rows = {
      {"c1", "ws \"1\"", "", "line\nbreak é", "p. 3", "a.pdf", -1.25},
      {"c2", "ws", "", "x", "", "b.pdf", -0.000001},
  };
  const std::string json = kavri::to_json_text(rows);
  EXPECT_EQ(json,
            "[{\"id\":\"c1\",\"workspace_id\":\"ws \\\"1\\\"\",\"file_id\":\"\","
            "\"content\":\"line\\nbreak é\",\"citation_label\":\"p. 3\","
            "\"source_file_name\":\"a.pdf\",\"rank\":-1.25},"
            "{\"id\":\"c2\",\"workspace_id\":\"ws\",\"file_id\":\"\",\"content\":\"x\","
            "\"citation_label\":\"\",\"source_file_name\":\"b.pdf\",\"rank\":-1e-06}]");
  EXPECT_EQ(kavri::to_json_text(std::vector<SearchResultRow>{}), "[]");

  const std::string one =
      "{\"id\":\"c1\",\"workspace_id\":\"ws\",\"file_id\":\"\",\"content\":\"t\","
      "\"citation_label\":\"l\",\"source_file_name\":\"s\",\"rank\":-2.5}";
  auto row = kavri::search_result_row_from_json(one);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->id, "c1");
  EXPECT_EQ(row->rank, -2.5);
  EXPECT_FALSE(kavri::search_result_row_from_json("{\"id\":\"c1\"}").ok());
  EXPECT_FALSE(kavri::search_result_row_from_json("[1]").ok());
}
