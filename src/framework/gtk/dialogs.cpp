// The dialog plug-in of the GTK backend: native open and save pickers with
// filters, the message box, and an awaited OK/Cancel question. Dialogs are
// modal to the calling window but never block the event loop; the call is
// answered when the user closes the dialog.
#include <filesystem>

#include "framework/gtk/backend.h"

namespace kavri::framework::gtk {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct PendingDialog {
  Reply reply;
  bool multiple = false;
};

std::string string_arg(const json& args, const char* key, const std::string& fallback = "") {
  if (!args.contains(key) || args[key].is_null()) return fallback;
  return args[key].get<std::string>();
}

// GTK matches file patterns case-sensitively; "pdf" becomes "*.[pP][dD][fF]".
std::string extension_pattern(const std::string& extension) {
  // An empty extension or "*" becomes the match-all pattern "*", so such a filter shows every
  // file.
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // Only ASCII letters get both cases; bytes of non-ASCII characters are copied unchanged and so
    // still match case-sensitively.
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      // Glob metacharacters are bracketed so they match literally: "a?" becomes "*.[aA][?]".
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

struct Filter {
  std::string name;
  std::vector<std::string> patterns;
};

// Read before any dialog exists, so ill-typed filters reject the call
// without leaving a dialog behind.
std::vector<Filter> read_filters(const json& args) {
  // A missing or null "filters" means no filters. A filter without "name" or "extensions", or a
  // non-string value, throws here, so the call is rejected.
  std::vector<Filter> filters;
  if (!args.contains("filters") || args["filters"].is_null()) return filters;
  for (const auto& f : args.at("filters")) {
    Filter filter{f.at("name").get<std::string>(), {}};
    for (const auto& ext : f.at("extensions"))
      filter.patterns.push_back(extension_pattern(ext.get<std::string>()));
    filters.push_back(std::move(filter));
  }
  return filters;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
  // An empty default leaves the chooser at GTK's own starting folder.
  if (default_path.empty()) return;
  fs::path p(default_path);
  std::error_code ec;
  // Stat failures land in `ec` and count as "not there", so an unreadable default path is skipped
  // rather than thrown. For example, "/home/u/report.pdf" in a save dialog opens the folder
  // "/home/u" and proposes the name "report.pdf".
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (saving)
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (fs::exists(p, ec))
    gtk_file_chooser_set_filename(chooser, p.c_str());
}

// The chosen names as the page gets them. A name is handed on only as the
// text that names the file: one that is not UTF-8 (a Latin-1 "r\xe9sum\xe9.pdf"
// on a UTF-8 system) has no such text, and a look-alike with U+FFFD in it
// would name no file, so the choice is refused with a message instead.
Result<json> chosen_files(GtkFileChooser* chooser, bool multiple) {
  std::vector<std::string> names;
  // The names are copied into strings before the list is freed, so nothing below holds GTK-owned
  // memory.
  GSList* list = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = list; n != nullptr; n = n->next) names.emplace_back(static_cast<char*>(n->data));
  g_slist_free_full(list, g_free);
  json chosen = json::array();
  for (const auto& name : names) {
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
      return make_error("The chosen file name is not valid UTF-8, so the page cannot use it: " +
                        valid_utf8(name));
    }
    chosen.push_back(name);
  }
  // With `multiple` the page always gets an array, possibly empty. Otherwise it gets the first
  // name, or null when nothing was chosen.
  if (multiple) return chosen;
  if (chosen.empty()) return json(nullptr);
  return chosen.front();
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owning `pending` here frees it on every path, including when the body throws. Its Reply, if
  // still unanswered, then rejects the call.
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  shielded("answering a file dialog", [&] {
    // Cancel, or closing the dialog any other way, resolves with null instead of rejecting.
    if (response != GTK_RESPONSE_ACCEPT) return pending->reply.resolve(nullptr);
    auto chosen = chosen_files(GTK_FILE_CHOOSER(dialog), pending->multiple);
    if (!chosen) return pending->reply.reject(chosen.error());
    pending->reply.resolve(*chosen);
  });
  // Still unanswered after a failure: rejected as the reply is dropped.
  pending.reset();
  g_object_unref(dialog);
}

void show_chooser(WebWindow& caller, const json& args, Reply& reply, bool saving) {
  // "directory" and "multiple" apply only to open dialogs; a save dialog always picks exactly one
  // file.
  bool directory = !saving && args.value("directory", false);
  bool multiple = !saving && args.value("multiple", false);
  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = string_arg(args, "title", saving ? "Save File" : "Open File");
  std::string default_path = string_arg(args, "defaultPath");
  // A folder picker ignores "filters", so ill-typed filters cannot reject it.
  std::vector<Filter> filters = directory ? std::vector<Filter>{} : read_filters(args);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), caller.gtk_window(), action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  apply_default_path(chooser, default_path, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  // The reply moves into a heap object that the response handler owns and answers later. After
  // this line the caller's `reply` holds nothing, so it must not be answered again.
  auto* pending = new PendingDialog{std::move(reply), multiple};
  // `pending` is freed only by the response handler, so the dialog has to emit "response" exactly
  // once for it to be released.
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

GtkMessageType message_type(const json& args) {
  std::string kind = string_arg(args, "kind", "info");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct PendingQuestion {
  Reply reply;
  bool question = false;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingQuestion> pending(static_cast<PendingQuestion*>(data));
  shielded("answering a message dialog", [&] {
    if (pending->question)
      pending->reply.resolve(response == GTK_RESPONSE_OK);
    else
      pending->reply.resolve(nullptr);
  });
  pending.reset();
  // The message dialog is an ordinary widget owned by GTK, so it is destroyed rather than
  // unreferenced.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(GtkBackend& app, WebWindow& caller, const json& args, Reply& reply,
                  bool question) {
  std::string text = string_arg(args, "message");
  // The window title falls back to the product name from the app configuration.
  std::string title = string_arg(args, "title", app.config().product_name);
  std::string ok_label = string_arg(args, "okLabel", "OK");
  std::string cancel_label = string_arg(args, "cancelLabel", "Cancel");
  GtkMessageType type = message_type(args);
  // Passing the text through "%s" keeps any percent signs in the page's message from being read as
  // format directives.
  GtkWidget* dialog = gtk_message_dialog_new(caller.gtk_window(), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // A question gets Cancel before OK; a plain message box has only OK.
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
  // OK is the default response, so pressing Enter confirms.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new PendingQuestion{std::move(reply), question};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show_all(dialog);
}

}  // namespace

bool run_dialog_operation(GtkBackend& app, const std::string& op, WebWindow& caller,
                          const json& args, Reply& reply) {
  // A call from a window that has already gone is rejected here, and still counts as handled.
  if (!caller.alive()) return reply.reject(op + ": the window no longer exists"), true;
  if (op == "dialog|open" || op == "dialog|save") {
    show_chooser(caller, args, reply, op == "dialog|save");
  } else if (op == "dialog|message") {
    show_message(app, caller, args, reply, false);
  } else if (op == "dialog|ask" || op == "dialog|confirm") {
    show_message(app, caller, args, reply, true);
  } else {
    // An unknown "dialog|" operation is left to the caller by returning false, with the reply
    // untouched.
    return false;
  }
  return true;
}

}  // namespace kavri::framework::gtk
