/*
 * Carries out desktop requests through GIO, GTK and the standard streams: opening a web address,
 * picking a folder, showing or asking something, and prompting for a login. Each dialog is built,
 * run in a nested main loop by gtk_dialog_run and destroyed before its function returns, so the
 * caller gets a plain answer while other events are still dispatched meanwhile. The message boxes
 * and the login prompt look for a default display first; without one, messages go to stderr and
 * questions count as refused.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "ui/shell.h"

namespace qv {

// Whatever IsWebAddress rejects is dropped silently. A failed launch is silent too: the error is
// only freed.
void OpenWebAddress(const std::string& address) {
  if (!IsWebAddress(address)) return;
  // GIO hands the address to the registered handler as one argument; no shell parses it.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    g_clear_error(&error);
  }
}

// True only when the user accepts a folder that has a file name. In every other case path ends up
// empty, its old value lost. root must not be the same string as path, since path is cleared
// before root is read.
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
    // GTK hands over an allocated string, copied into path and freed here. A null leaves the
    // result false although the user accepted.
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

// Runs one modal box and returns GTK's response code. Without a display it returns
// GTK_RESPONSE_NO, which AskYesNo turns into false.
int RunMessage(const std::string& caption, const std::string& text, GtkMessageType type,
               GtkButtonsType buttons) {
  if (gdk_display_get_default() == nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return GTK_RESPONSE_NO;
  }
  // The "%s" format keeps percent signs in the text from being read as directives.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroyed first, then the pending events are run, so the box leaves the screen even if the
  // caller does not get back to a main loop soon.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

}  // namespace

// Only an explicit Yes is true; closing the box gives another response code and so counts as No.
bool AskYesNo(const std::string& caption, const std::string& question) {
  return RunMessage(caption, question, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO) == GTK_RESPONSE_YES;
}

void ShowMessage(const std::string& caption, const std::string& message, bool is_error) {
  RunMessage(caption, message, is_error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
}

// Ends the output with exactly the newline it lacks: "usage" gets one, "usage\n" does not, and an
// empty text writes nothing.
bool ShowCommandLineText(const std::string&, const std::string& text, bool error, bool) {
  std::FILE* out = error ? stderr : stdout;
  std::fputs(text.c_str(), out);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', out);
  std::fflush(out);
  return true;
}

// user goes in as the prefilled name. Both user and password are written only on OK; cancelling,
// closing or having no display leaves them as they were and returns false.
bool AskForCredentials(void* owner, const std::string& caption, const std::string& message,
                       const std::string& target, bool refused, std::string& user,
                       std::string& password) {
  // The message names the proxy and says when the last answer was wrong.
  (void)target;
  (void)refused;
  if (gdk_display_get_default() == nullptr) return false;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      caption.c_str(), owner != nullptr ? GTK_WINDOW(owner) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "取消",
      GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          owner != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  GtkWidget* text = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_grid_attach(GTK_GRID(grid), text, 0, 0, 2, 1);
  int row = 1;
  GtkWidget* name = gtk_entry_new();
  GtkWidget* secret = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(name), user.c_str());
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(secret), GTK_INPUT_PURPOSE_PASSWORD);
  for (GtkWidget* entry : {name, secret}) {
    // Enter in either field triggers the dialog's default response, set to OK above.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_hexpand(entry, TRUE);
  }
  GtkWidget* name_label = gtk_label_new_with_mnemonic("用户名(_U):");
  GtkWidget* secret_label = gtk_label_new_with_mnemonic("密码(_P):");
  gtk_label_set_mnemonic_widget(GTK_LABEL(name_label), name);
  gtk_label_set_mnemonic_widget(GTK_LABEL(secret_label), secret);
  gtk_label_set_xalign(GTK_LABEL(name_label), 1);
  gtk_label_set_xalign(GTK_LABEL(secret_label), 1);
  gtk_grid_attach(GTK_GRID(grid), name_label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), name, 1, row++, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), secret_label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), secret, 1, row, 1, 1);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  gtk_widget_show_all(dialog);
  // The name when there is none yet, else the password.
  gtk_widget_grab_focus(user.empty() ? name : secret);

  const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (ok) {
    // Copied while the entries live: gtk_entry_get_text returns the entry's own storage, which the
    // wipe and the destroy below take away.
    user = gtk_entry_get_text(GTK_ENTRY(name));
    password = gtk_entry_get_text(GTK_ENTRY(secret));
  }
  // The entry's buffer overwrites the text it deletes: the password goes before the widget.
  gtk_entry_buffer_delete_text(gtk_entry_get_buffer(GTK_ENTRY(secret)), 0, -1);
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return ok;
}

}  // namespace qv
