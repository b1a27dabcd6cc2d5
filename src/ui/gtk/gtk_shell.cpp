#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "ui/shell.h"

namespace qv {

void OpenWebAddress(const std::string& address) {
  if (!IsWebAddress(address)) return;
  // GIO hands the address to the registered handler as one argument; no shell parses it.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    g_clear_error(&error);
  }
}

bool BrowseForFolder(void* owner, const std::string& title, const std::string& root,
                     std::string& path) {
  path.clear();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), owner != nullptr ? GTK_WINDOW(owner) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL, "选择",
      GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Start at the root when it is a folder, else at the home folder; nothing is preselected.
  const char* start = g_get_home_dir();
  if (!root.empty() && g_file_test(root.c_str(), G_FILE_TEST_IS_DIR)) start = root.c_str();
  gtk_file_chooser_set_current_folder(chooser, start);

  bool chosen = false;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(chooser)) {
      path = name;
      chosen = true;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace qv

namespace qv {

void ShowStartupFailure(const std::string& caption, const std::string& message) {
  // Without a display there is nothing to show a dialog on.
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
}

bool ShowCommandLineText(const std::string&, const std::string& text, bool error, bool) {
  std::FILE* out = error ? stderr : stdout;
  std::fputs(text.c_str(), out);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', out);
  std::fflush(out);
  return true;
}

}  // namespace qv
