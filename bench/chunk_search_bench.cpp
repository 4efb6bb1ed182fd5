// Chunk search benchmark. "generate DB N" builds an index of N chunks of about
// 60 words drawn from a Zipf-distributed vocabulary, in the host's own schema.
// "words DB" prints a rare and a common query. "time DB QUERY RUNS" times
// search_chunks on the file and prints one line per run: wall and CPU seconds.
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chunk_search.h"
#include "db.h"

namespace {

// Number of distinct words; the Zipf table in generate has one entry per rank.
constexpr int kVocabulary = 50000;
constexpr int kWordsPerChunk = 60;
// Chunk i goes to workspace "ws" + i % 4, so time_search's "ws0" sees about a quarter of the
// index.
constexpr int kWorkspaces = 4;
// Ranks in the Zipf vocabulary: about 150 hits per word for the rare pair,
// several thousand for the common pair.
constexpr int kRareRank = 30000;
// main prints the words at this rank and the next one, so both ranks plus one must stay below
// kVocabulary.
constexpr int kCommonRank = 1000;

// Writes each index in base 20, least significant syllable first, then appends "x", so every index
// gets its own word. For example, 21 gives syllable 1 twice, and 0 still gets one syllable because
// the loop is a do-while.
std::vector<std::string> vocabulary() {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "vi", "ro", "de", "pa",
                                     "gu", "fe", "zo", "bi", "hu", "ja", "we", "xo", "qi", "ly"};
  std::vector<std::string> words;
  words.reserve(kVocabulary);
  for (int i = 0; i < kVocabulary; ++i) {
    std::string w;
    int n = i;
    do {
      w += kSyllables[n % 20];
      n /= 20;
    } while (n > 0);
    w += "x";  // keeps the stemmer from folding two words together
    words.push_back(w);
  }
  return words;
}

// Runs one or more statements and returns false after printing the statement and SQLite's message;
// generate does not look at the result.
bool exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

// The host's init_db creates the schema inside the inner scope, and that connection closes before
// the raw handle opens. Rows are then inserted in a single transaction with sync off and one
// reused statement. FTS segments are merged with 'optimize' and the file is left in WAL mode.
int generate(const char* path, long count) {
  {
    auto conn = kavri::init_db(path);  // the host's schema, exactly
    if (!conn) {
      std::fprintf(stderr, "%s\n", conn.error().c_str());
      return 1;
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  exec(db, "PRAGMA journal_mode=DELETE");
  exec(db, "PRAGMA synchronous=OFF");
  exec(db, "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO chunks_fts (content, citation_label, workspace_id, chunk_id, "
                     "source_file_name) VALUES (?1, ?2, ?3, ?4, ?5)",
                     -1, &stmt, nullptr);
  const auto words = vocabulary();
  std::vector<double> cdf(kVocabulary);
  double sum = 0;
  // Zipf weights 1/(r+1), summed into a running total and then divided by the total so that the
  // last entry is 1. Rank 0 weighs 1 and rank 1 weighs 0.5, so rank 0 is drawn twice as often.
  for (int r = 0; r < kVocabulary; ++r) cdf[r] = (sum += 1.0 / (r + 1));
  for (double& c : cdf) c /= sum;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::string content;
  for (long i = 0; i < count; ++i) {
    content.clear();
    for (int w = 0; w < kWordsPerChunk; ++w) {
      // The first rank whose cumulative share reaches the uniform draw. The min below covers a
      // draw above a last entry that rounding left just under 1, where lower_bound returns end.
      const auto it = std::lower_bound(cdf.begin(), cdf.end(), uniform(rng));
      if (w > 0) content += ' ';
      content += words[std::min<long>(it - cdf.begin(), kVocabulary - 1)];
    }
    const std::string id = "chunk-" + std::to_string(i);
    // Labels cycle from p. 1 to p. 300, and the file name changes every 200 chunks.
    const std::string label = "p. " + std::to_string(i % 300 + 1);
    const std::string ws = "ws" + std::to_string(i % kWorkspaces);
    const std::string file = "file-" + std::to_string(i / 200) + ".pdf";
    // The bound strings stay alive until the step below reads them, and all five are rebound on
    // every row.
    sqlite3_bind_text(stmt, 1, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, ws.data(), static_cast<int>(ws.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 4, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 5, file.data(), static_cast<int>(file.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
      return 1;
    }
    sqlite3_reset(stmt);
    // Progress goes to stderr every 100,000 rows.
    if ((i + 1) % 100000 == 0) std::fprintf(stderr, "  %ld chunks\n", i + 1);
  }
  sqlite3_finalize(stmt);
  exec(db, "COMMIT");
  exec(db, "INSERT INTO chunks_fts(chunks_fts) VALUES('optimize')");
  exec(db, "PRAGMA journal_mode=WAL");
  sqlite3_close(db);
  return 0;
}

// Counts CPU time for the calling thread only, not the whole process.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The database is opened through init_db as the host opens it. Each run wraps a single
// workspace-ws0 search in wall-clock and thread-CPU readings. Stdout gets just the two numbers per
// run, and the row count of the last search goes to stderr.
int time_search(const char* path, const char* query, int runs) {
  auto conn = kavri::init_db(path);  // opened as the host opens it
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  std::size_t hits = 0;
  for (int i = 0; i < runs; ++i) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto rows = kavri::search_chunks(conn->get(), "ws0", query, kavri::kDefaultSearchLimit);
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = cpu_seconds();
    if (!rows) {
      std::fprintf(stderr, "search: %s\n", rows.error().c_str());
      return 1;
    }
    hits = rows->size();
    std::printf("%.9f %.9f\n", std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0);
  }
  std::fprintf(stderr, "  %zu rows per search\n", hits);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "generate") == 0)
    return generate(argv[2], std::atol(argv[3]));
  // Needs no database. The first line is the rare pair and the second the common pair, ready to
  // pass as QUERY.
  if (argc >= 2 && std::strcmp(argv[1], "words") == 0) {
    const auto words = vocabulary();
    std::printf("%s %s\n%s %s\n", words[kRareRank].c_str(), words[kRareRank + 1].c_str(),
                words[kCommonRank].c_str(), words[kCommonRank + 1].c_str());
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "time") == 0) {
    return time_search(argv[2], argv[3], std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: %s generate DB N | words | time DB QUERY RUNS\n", argv[0]);
  return 2;
}
