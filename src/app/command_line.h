// The installer's command line: switches for an unattended install, the log, the uninstaller.
//
// Rules: option names ignore ASCII case; values are kept as given. Long options take their
// value after "=" in the same argument (--dir=PATH). With the slash forms (Windows), /D=
// takes the rest of the command line as the folder, spaces included, as NSIS installers do,
// so it comes last. A value may not be empty, a valued option may not repeat, and anything
// unknown or malformed is an error: nothing falls back to a default unnoticed.
#pragma once

#include <string>
#include <vector>

#include "base/exceptions.h"

namespace qv {

struct CommandLine {
  bool silent = false;       // --silent, /S: no window
  bool launch = false;       // --launch: start the client after a silent install
  bool help = false;         // --help, /?
  bool uninstall = false;    // --uninstall
  bool remove_data = false;  // --remove-data, with --uninstall
  std::string folder;        // --dir=PATH, /D=PATH
  std::string log_file;      // --log=FILE, /LOG=FILE
  std::string package_file;  // --package=FILE, /PACKAGE=FILE: install from it, no network
  std::string manifest_file; // --manifest=FILE, /MANIFEST=FILE: its signed manifest
  bool allow_downgrade = false;  // --allow-downgrade
  std::string proxy;         // --proxy=URL, /PROXY=URL: checked as a proxy's address
  std::string proxy_user;    // --proxy-user=NAME; the password only ever from the environment
};

// The environment variable that holds --proxy-user's password: never on a command line.
inline constexpr char kProxyPasswordVariable[] = "QV_PROXY_PASSWORD";

// The message is the text the user sees.
class CommandLineError : public Exception {
 public:
  using Exception::Exception;
};

#ifdef _WIN32
inline constexpr bool kSlashOptions = true;
#else
inline constexpr bool kSlashOptions = false;
#endif

// `args` without the program's name. Raises CommandLineError.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             bool slash_options = kSlashOptions);

// What --help prints: the options, the exit codes and where the log goes by default.
std::string UsageText(bool slash_options = kSlashOptions);

}  // namespace qv
