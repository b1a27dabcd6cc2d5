// The desktop shell: web addresses and the folder picker.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace qv {

// Opens a web address (only one IsWebAddress of base/text.h takes) with the desktop's handler
// (ShellExecuteW with the default verb; the desktop's URI opener through GIO, no shell
// involved). The outcome is not reported.
void OpenWebAddress(const std::string& address);

// The system's folder picker, modal over `owner` (an HWND or a GtkWindow*; may be null).
// `root` roots the tree where the platform allows it (empty: the desktop). True with the
// chosen folder's file-system path in `path` exactly as the system gives it; false with an
// empty `path` when the user cancelled or the choice has no file-system path.
bool BrowseForFolder(void* owner, const std::string& title, const std::string& root,
                     std::string& path);

// Tells the user that the program could not start (no display, no Direct2D): a message box
// on Windows, whose GUI programs have no visible standard error; standard error elsewhere.
void ShowStartupFailure(const std::string& caption, const std::string& message);

// A modal message with Yes and No (true: Yes), and one with OK alone, with no owner window.
// The toolkit must be initialized. Where no dialog can be shown the question is answered No.
bool AskYesNo(const std::string& caption, const std::string& question);
void ShowMessage(const std::string& caption, const std::string& message, bool is_error);

// The system's sign-in dialog for a proxy, modal over `owner` (HWND or GtkWindow*): CredUI on
// Windows, a GTK dialog elsewhere. `target` names the proxy ("host:port"), `message` says why
// it asks; `refused` marks the last answer as wrong. `user` comes in as the name to show
// first. True with the name and password typed; false when cancelled or nothing could be
// shown. Nothing is stored by the system.
bool AskForCredentials(void* owner, const std::string& caption, const std::string& message,
                       const std::string& target, bool refused, std::string& user,
                       std::string& password);

// Text for the one who started the program from a command line (the usage, a bad argument,
// a silent install's failure): standard output or error elsewhere; on Windows the console it
// was started from, else the standard handles it was given, else, when `dialog` allows, a
// message box. False when it reached nobody.
bool ShowCommandLineText(const std::string& caption, const std::string& text, bool error,
                         bool dialog);

}  // namespace qv
