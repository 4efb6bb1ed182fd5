// The program's ten IPC commands: argument binding, the command bodies and
// their reply encodings. Every body runs to completion on the calling thread;
// files are opened, used and closed within one invocation.
#include "commands.h"

#include <array>
#include <exception>
#include <new>

#include "app_state.h"
#include "chunk_search.h"
#include "ipc_json.h"
#include "path_guard.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "runtime_manager.h"
#include "scanner.h"
#include "unicode_text.h"

namespace kavri {

namespace {

// is_program_command accepts exactly these names. bind_and_run tests each one in turn and lets any
// name not tested earlier fall to open_file_in_default_app, so each name here needs its own branch
// there.
constexpr std::array<std::string_view, 10> kCommandNames = {"copy_file_to",
                                                            "scan_directory",
                                                            "read_text_file",
                                                            "read_binary_file",
                                                            "save_export_file",
                                                            "search_chunks_cmd",
                                                            "get_runtime_status",
                                                            "restart_runtime_daemon",
                                                            "open_folder_in_explorer",
                                                            "open_file_in_default_app"};

// The reply for commands that return nothing: the JSON null.
constexpr char kNull[] = "null";

// Both paths pass validate_safe_path before the disk is touched. The source is checked with false
// and the destination with true, the same flag save_export_file uses for the file it writes. The
// error quotes the resolved paths, not the ones given.
Result<std::string> copy_file_to(const std::string& source_path, const std::string& dest_path) {
  auto source = validate_safe_path(source_path, false);
  if (!source) return make_error(source.error());
  auto dest = validate_safe_path(dest_path, true);
  if (!dest) return make_error(dest.error());
  if (auto copied = platform::copy_file_replacing(*source, *dest); !copied) {
    return make_error("Failed to copy file from " + *source + " to " + *dest + ": " +
                      copied.error());
  }
  return std::string(kNull);
}

// The folder text goes straight to scan_source_folder with no validate_safe_path here, so any
// checks on it are that function's own.
Result<std::string> scan_directory(const std::string& dir_path) {
  auto files = scan_source_folder(dir_path);
  if (!files) return make_error(files.error());
  return to_json_text(*files);
}

Result<std::string> read_text_file(const std::string& path) {
  auto resolved = validate_safe_path(path, false);
  if (!resolved) return make_error(resolved.error());
  auto bytes = platform::read_whole_file(*resolved);
  if (!bytes) return make_error("Failed to read file " + *resolved + ": " + bytes.error());
  // The reply is a JSON string shown as text, so a file that is not UTF-8 is refused rather than
  // altered.
  if (!is_valid_utf8(*bytes)) {
    return make_error("Failed to read file " + *resolved + ": stream did not contain valid UTF-8");
  }
  std::string reply;
  // Room for the bytes, an eighth more for escapes, and two quotes; an 800-byte file reserves 902.
  // More escapes than that only make the string grow.
  reply.reserve(bytes->size() + bytes->size() / 8 + 2);
  append_json_string(reply, *bytes);
  return reply;
}

Result<std::string> read_binary_file(const std::string& path) {
  auto resolved = validate_safe_path(path, false);
  if (!resolved) return make_error(resolved.error());
  auto bytes = platform::read_whole_file(*resolved);
  if (!bytes) return make_error("Failed to read binary file " + *resolved + ": " + bytes.error());
  // Any byte value is accepted here, so no UTF-8 check is made.
  return encode_byte_array(*bytes);
}

Result<std::string> save_export_file(const std::string& path, const std::string& data) {
  auto resolved = validate_safe_path(path, true);
  if (!resolved) return make_error(resolved.error());
  if (auto written = platform::write_whole_file(*resolved, data); !written) {
    return make_error("Failed to write export file " + *resolved + ": " + written.error());
  }
  return std::string(kNull);
}

Result<std::string> search(AppState& state, const std::string& workspace_id,
                           const std::string& query, std::optional<std::uint64_t> limit) {
  // search_chunks_cmd takes the connection's mutex for the whole query. An absent limit becomes
  // the default of 8.
  auto rows = search_chunks_cmd(state, workspace_id, query, limit);
  if (!rows) return make_error(rows.error());
  return to_json_text(*rows);
}

Result<std::string> get_runtime_status(AppState& state) {
  // A missing supervisor is a rejection, not a null dereference.
  if (!state.runtime) return make_error("the runtime supervisor is not available");
  return to_json_text(state.runtime->get_status_info());
}

Result<std::string> restart_runtime_daemon(AppState& state) {
  if (!state.runtime) return make_error("the runtime supervisor is not available");
  // Stop comes before start. If the start fails, the daemon stays stopped and the call is rejected
  // with the start's error; a status is reported only after a successful start.
  state.runtime->stop_daemon();
  if (auto started = state.runtime->start_daemon(); !started) return make_error(started.error());
  return to_json_text(state.runtime->get_status_info());
}

Result<std::string> open_folder_in_explorer(const std::string& folder_path) {
  // This command does not use validate_safe_path, so it checks itself for an empty path and an
  // embedded NUL byte.
  if (folder_path.empty() || folder_path.find('\0') != std::string::npos) {
    return make_error("Invalid folder path");
  }
  // A device path is no folder, and looking at it would open it.
  if (platform::names_device(folder_path) || !platform::is_directory(folder_path)) {
    return make_error("Target must be an existing directory");
  }
  // The shell is handed the canonical path, not the text that was given.
  auto canonical = platform::canonical_path(folder_path);
  if (!canonical) return make_error("Directory resolution error: " + canonical.error());
  if (auto started = platform::open_with_shell(*canonical); !started) {
    return make_error("Failed to open file browser: " + started.error());
  }
  return std::string(kNull);
}

Result<std::string> open_file_in_default_app(const std::string& file_path) {
  auto resolved = validate_safe_path(file_path, false);
  if (!resolved) return make_error(resolved.error());
  // Missing targets and directories are refused before the shell opens anything.
  if (!platform::is_regular_file(*resolved)) return make_error("Target must be an existing file");
  if (auto started = platform::open_with_shell(*resolved); !started) {
    return make_error("Failed to open file in system application: " + started.error());
  }
  return std::string(kNull);
}

}  // namespace

// A linear scan over the ten names with an exact byte comparison, so case matters.
bool is_program_command(std::string_view name) {
  for (auto n : kCommandNames) {
    if (n == name) return true;
  }
  return false;
}

namespace {

Result<std::string> bind_and_run(AppState& state, std::string_view name,
                                 std::string_view args_json) {
  // Arguments are bound in the command's order before its body runs, and the
  // first missing or ill-typed one rejects the call.
#define KAVRI_BIND(var, binder, key) \
  auto var = args.binder(name, key); \
  if (!var) return make_error(var.error());

  // parse returns no error itself; a text that is no arguments object is refused by the first
  // binder or by check.
  const IpcArguments args = IpcArguments::parse(args_json);

  if (name == "copy_file_to") {
    KAVRI_BIND(source, text, "sourcePath");
    KAVRI_BIND(dest, text, "destPath");
    return copy_file_to(*source, *dest);
  }
  if (name == "scan_directory") {
    KAVRI_BIND(dir, text, "dirPath");
    return scan_directory(*dir);
  }
  if (name == "read_text_file") {
    KAVRI_BIND(path, text, "path");
    return read_text_file(*path);
  }
  if (name == "read_binary_file") {
    KAVRI_BIND(path, text, "path");
    return read_binary_file(*path);
  }
  if (name == "save_export_file") {
    KAVRI_BIND(path, text, "path");
    KAVRI_BIND(data, bytes, "data");
    return save_export_file(*path, *data);
  }
  if (name == "search_chunks_cmd") {
    KAVRI_BIND(workspace, text, "workspaceId");
    KAVRI_BIND(query, text, "query");
    // The bound value is itself an optional and is passed on as is; an empty one means the default
    // limit.
    KAVRI_BIND(limit, optional_unsigned, "limit");
    return search(state, *workspace, *query, *limit);
  }
  if (name == "get_runtime_status" || name == "restart_runtime_daemon") {
    // They read no key, but a text that is no arguments object is refused
    // all the same: nothing runs on a malformed call.
    if (auto checked = args.check(name); !checked) return make_error(checked.error());
    if (name == "get_runtime_status") return get_runtime_status(state);
    return restart_runtime_daemon(state);
  }
  if (name == "open_folder_in_explorer") {
    KAVRI_BIND(folder, text, "folderPath");
    return open_folder_in_explorer(*folder);
  }
  // Reached only for open_file_in_default_app: dispatch_command has already refused unknown names,
  // and every other name returned above.
  KAVRI_BIND(file, text, "filePath");
  return open_file_in_default_app(*file);
#undef KAVRI_BIND
}

}  // namespace

Result<std::string> dispatch_command(AppState& state, std::string_view name,
                                     std::string_view args_json) {
  // Unknown names are refused before their arguments are parsed.
  if (!is_program_command(name)) {
    return make_error("command " + std::string(name) + " not found");
  }
  // Nothing a body throws (an allocation that fails, a library's exception)
  // may end the program: it becomes this call's rejection.
  std::string failure;
  try {
    auto result = bind_and_run(state, name, args_json);
    // The page receives the message as text; a path quoted in it may hold
    // bytes that are not UTF-8.
    if (!result && !is_valid_utf8(result.error())) return make_error(utf8_lossy(result.error()));
    // Successful replies are returned unchecked; only error text is made valid UTF-8.
    return result;
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // The caught text goes through utf8_lossy too, because what() may hold any bytes. A failed
  // allocation in read_text_file gives "Command read_text_file failed: out of memory".
  return make_error("Command " + std::string(name) + " failed: " + utf8_lossy(failure));
}

}  // namespace kavri
