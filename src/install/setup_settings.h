// The settings an admin gives every installer on a machine without rebuilding it: the proxy,
// the package mirrors and the manifest's address. Windows reads the policy key
// HKLM\Software\Policies\Quorvane\Setup, then the same key under HKCU; Linux reads
// /etc/quorvane/setup.conf, then $XDG_CONFIG_HOME/quorvane/setup.conf. The machine's value
// wins over the user's, a command-line switch over both, and both over the build. Each value
// keeps where it came from, for the log; a malformed one is reported and ignored.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

namespace qv {

// setup.conf: UTF-8 lines "Name = value"; names as the policy values are called, in any
// letter case; blank lines and lines starting with "#" or ";" are comments; a value may
// stand in double quotes. Mirrors are separated by ";" or blanks.
inline constexpr char kPolicyKey[] = "Software\\Policies\\Quorvane\\Setup";
inline constexpr char kSettingProxy[] = "Proxy";
inline constexpr char kSettingMirrors[] = "Mirrors";
inline constexpr char kSettingManifestUrl[] = "ManifestUrl";

// One place that holds settings, as read: its name for the log, its values, and what in it
// could not be read at all.
struct SettingsSource {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;  // setting, value
  std::vector<std::string> problems;
};

// The text of a setup.conf file.
SettingsSource ParseSetupConf(const std::string& text, const std::string& name);

// This machine's sources, the one that wins first: the policy keys, or the files. A source
// that does not exist is left out; one that cannot be read is there with its problem.
std::vector<SettingsSource> ReadAdminSettings();

template <typename T>
struct Sourced {
  T value{};
  std::string source;  // "build", "--proxy", a policy key or a file
};

struct SetupSettings {
  Sourced<std::string> proxy;  // empty: the system's own proxy settings
  ProxyConfig proxy_config;    // the proxy, read
  Sourced<std::vector<std::string>> mirrors;
  Sourced<std::string> manifest_url;
  std::vector<std::string> problems;  // what was reported and ignored
};

struct BuildSettings {
  std::string proxy;
  std::vector<std::string> mirrors;
  std::string manifest_url;
};

// The command line's proxy (already checked by its parser) over the sources, in order, over
// the build's values.
SetupSettings ResolveSetupSettings(const BuildSettings& build,
                                   const std::vector<SettingsSource>& sources,
                                   const std::string& proxy_switch);

// The log's lines for the settings: each value and where it came from, then the problems.
std::vector<std::string> DescribeSetupSettings(const SetupSettings& settings);

class FileTransferClient;

// Resolves the settings, logs them, and gives the client their proxy (none: the system's).
// `sources` are ReadAdminSettings()'s, read on the caller's worker, never the UI thread.
SetupSettings ApplySetupSettings(FileTransferClient& client, const BuildSettings& build,
                                 const std::vector<SettingsSource>& sources,
                                 const std::string& proxy_switch);

// The package's addresses in the order they are tried: the primary, then the mirrors.
std::vector<std::string> PackageAddresses(const std::string& primary,
                                          const SetupSettings& settings);

}  // namespace qv
