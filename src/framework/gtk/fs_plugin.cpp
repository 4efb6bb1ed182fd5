// The file-system plug-in: read-side access for the page to the
// application's own per-user folders, inside the scope of the configuration
// ($APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE, $APPLOG, each alone or with
// "/**" for everything below; a deny entry wins over an allow entry). Paths
// are resolved, links included, before the scope is consulted.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "framework/gtk/backend.h"

namespace kavri::framework::gtk {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct ScopeEntry {
  fs::path path;
  bool recursive = false;
};

std::optional<ScopeEntry> expand(const std::string& pattern, const AppFolders& f) {
  static const std::pair<const char*, fs::path AppFolders::*> kVars[] = {
      {"$APPCONFIG", &AppFolders::config},
      {"$APPDATA", &AppFolders::data},
      {"$APPLOCALDATA", &AppFolders::local_data},
      {"$APPCACHE", &AppFolders::cache},
      {"$APPLOG", &AppFolders::log},
  };
  std::string rest = pattern;
  fs::path base;
  for (const auto& [name, member] : kVars) {
    std::string var = name;
    if (rest.starts_with(var) && (rest.size() == var.size() || rest[var.size()] == '/')) {
      base = f.*member;
      rest = rest.substr(var.size());
      break;
    }
  }
  if (base.empty()) return std::nullopt;
  ScopeEntry e;
  if (rest.ends_with("/**")) {
    e.recursive = true;
    rest.resize(rest.size() - 3);
  }
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::error_code ec;
  fs::path p = rest.empty() ? base : base / rest;
  e.path = fs::weakly_canonical(p, ec);
  if (ec) e.path = p.lexically_normal();
  return e;
}

bool matches(const ScopeEntry& e, const fs::path& p) {
  if (p == e.path) return true;
  if (!e.recursive) return false;
  auto [a, b] = std::mismatch(e.path.begin(), e.path.end(), p.begin(), p.end());
  return a == e.path.end() && b != p.end();
}

Result<fs::path> scoped_path(GtkBackend& app, const json& args) {
  fs::path raw = args.at("path").get<std::string>();
  if (!raw.is_absolute()) return make_error("path must be absolute: " + raw.string());
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(raw, ec);
  if (ec) return make_error("cannot resolve " + raw.string() + ": " + ec.message());
  const FsScope& scope = app.config().fs_scope;
  for (const auto& d : scope.deny)
    if (auto e = expand(d, app.folders()); e && matches(*e, resolved))
      return make_error("forbidden path: " + raw.string());
  for (const auto& a : scope.allow)
    if (auto e = expand(a, app.folders()); e && matches(*e, resolved)) return resolved;
  return make_error("forbidden path: " + raw.string());
}

// Line readers opened by read_text_file_lines, by resource id, each with
// the window whose page opened it. Each holds an open file, so a page that
// opens readers and never closes them would take every descriptor the
// program has; a page may hold at most kMaxLineReadersPerPage, and a page's
// readers go when the page does (a reload, a new web process, the window
// closing).
struct LineReader {
  const WebWindow* owner;
  std::unique_ptr<std::ifstream> in;
};

std::map<long long, LineReader>& line_readers() {
  static std::map<long long, LineReader> readers;
  return readers;
}

std::size_t readers_of(const WebWindow& window) {
  std::size_t count = 0;
  for (const auto& [rid, reader] : line_readers()) count += reader.owner == &window ? 1 : 0;
  return count;
}

std::string read_whole(const fs::path& p, std::string& error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = "failed to open " + p.string() + ": " + std::strerror(errno);
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

bool run_fs_operation(GtkBackend& app, const std::string& op, WebWindow& caller, const json& args,
                      Reply& reply) {
  if (op == "fs|read_text_file_lines_next") {
    auto found = line_readers().find(args.at("rid").get<long long>());
    if (found == line_readers().end() || found->second.owner != &caller)
      return reply.reject("unknown resource"), true;
    std::string line;
    if (!std::getline(*found->second.in, line)) {
      line_readers().erase(found);
      return reply.resolve(json::array({nullptr, true})), true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr))
      return reply.reject("stream did not contain valid UTF-8"), true;
    return reply.resolve(json::array({line, false})), true;
  }

  auto path = scoped_path(app, args);
  if (!path) return reply.reject(path.error()), true;
  std::error_code ec;
  if (op == "fs|exists") return reply.resolve(fs::exists(*path, ec)), true;
  if (op == "fs|mkdir") {
    bool recursive = args.value("recursive", false);
    bool made = recursive ? fs::create_directories(*path, ec) : fs::create_directory(*path, ec);
    if (ec)
      return reply.reject("failed to create folder " + path->string() + ": " + ec.message()), true;
    (void)made;
    return reply.resolve(nullptr), true;
  }
  if (op == "fs|read_dir") {
    json entries = json::array();
    for (const auto& entry : fs::directory_iterator(*path, ec)) {
      std::error_code ignore;
      entries.push_back({{"name", entry.path().filename().string()},
                         {"isDirectory", entry.is_directory(ignore)},
                         {"isFile", entry.is_regular_file(ignore)},
                         {"isSymlink", entry.is_symlink(ignore)}});
    }
    if (ec)
      return reply.reject("failed to read folder " + path->string() + ": " + ec.message()), true;
    return reply.resolve(entries), true;
  }
  // Only regular files are opened: a named pipe would hold the main loop in
  // the open for good, and a device could be read without end.
  if ((op == "fs|read_file" || op == "fs|read_text_file" || op == "fs|read_text_file_lines") &&
      !fs::is_regular_file(*path, ec)) {
    if (fs::exists(*path, ec)) return reply.reject(path->string() + " is not a regular file"), true;
  }
  if (op == "fs|read_file" || op == "fs|read_text_file") {
    std::string error;
    std::string bytes = read_whole(*path, error);
    if (!error.empty()) return reply.reject(error), true;
    if (op == "fs|read_text_file") {
      if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return reply.reject("stream did not contain valid UTF-8"), true;
      return reply.resolve(bytes), true;
    }
    std::string text = "[";
    text.reserve(bytes.size() * 4 + 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0) text += ',';
      text += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    text += ']';
    return reply.resolve_json(text), true;
  }
  if (op == "fs|read_text_file_lines") {
    if (readers_of(caller) >= kMaxLineReadersPerPage)
      return reply.reject("too many open line readers (" + std::to_string(kMaxLineReadersPerPage) +
                          "): read the open ones to their end or close them first"),
             true;
    auto in = std::make_unique<std::ifstream>(*path, std::ios::binary);
    if (!*in)
      return reply.reject("failed to open " + path->string() + ": " + std::strerror(errno)), true;
    static long long next_rid = 1;
    long long rid = next_rid++;
    line_readers()[rid] = LineReader{&caller, std::move(in)};
    return reply.resolve(rid), true;
  }
  return false;
}

bool close_fs_resource(const WebWindow& caller, long long rid) {
  auto found = line_readers().find(rid);
  if (found == line_readers().end() || found->second.owner != &caller) return false;
  line_readers().erase(found);
  return true;
}

void drop_fs_resources(const WebWindow& window) {
  std::erase_if(line_readers(),
                [&window](const auto& entry) { return entry.second.owner == &window; });
}

}  // namespace kavri::framework::gtk
