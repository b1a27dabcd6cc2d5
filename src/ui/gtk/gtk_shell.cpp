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

namespace {

int RunMessage(const std::string& caption, const std::string& text, GtkMessageType type,
               GtkButtonsType buttons) {
  if (gdk_display_get_default() == nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return GTK_RESPONSE_NO;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

}  // namespace

bool AskYesNo(const std::string& caption, const std::string& question) {
  return RunMessage(caption, question, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO) == GTK_RESPONSE_YES;
}

void ShowMessage(const std::string& caption, const std::string& message, bool is_error) {
  RunMessage(caption, message, is_error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
}

bool ShowCommandLineText(const std::string&, const std::string& text, bool error, bool) {
  std::FILE* out = error ? stderr : stdout;
  std::fputs(text.c_str(), out);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', out);
  std::fflush(out);
  return true;
}

}  // namespace qv
