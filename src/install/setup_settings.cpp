/*
 * Gathers the installer's settings from the registry or from files, picks one value for each, and
 * hands the proxy to the transfer client. ReadAdminSettings returns the sources with the strongest
 * first, and ResolveSetupSettings walks them in that order, checking values as it goes. Problems
 * travel as text beside the values and end up in the log, so bad input here costs a setting and
 * does not stop the installer. Setting names are compared exactly once read, so each reader has to
 * store them in the spelling of kNames.
 */
#include "install/setup_settings.h"

#include <memory>

#include "base/text.h"
#include "http/auth.h"
#include "install/download_retry.h"
#include "os/file.h"
#include "os/folder_swap.h"
#include "os/log_file.h"
#include "os/system_entries.h"
#include "transfer/file_transfer_client.h"

namespace qv {

namespace {

#ifdef _WIN32
constexpr bool kPolicyInRegistry = true;
#else
constexpr bool kPolicyInRegistry = false;
#endif

// Both readers work from this list; a new setting needs a name here and its own step in
// ResolveSetupSettings.
constexpr const char* kNames[] = {kSettingProxy, kSettingMirrors, kSettingManifestUrl};
constexpr size_t kLongestFile = 64 * 1024;

// Returns the list's own spelling, so "PROXY" in a file is stored as "Proxy". Take compares
// case-sensitively and would miss the value otherwise. Null means the name is unknown.
const char* KnownName(const std::string& name) {
  for (const char* known : kNames) {
    if (SameTextAscii(name, known)) return known;
  }
  return nullptr;
}

std::vector<SettingsSource> ReadPolicyKeys() {
  std::vector<SettingsSource> out;
  // LocalMachine comes first, which is what lets the machine's value win over the user's.
  for (RegistryHive hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
    SettingsSource source;
    source.name = std::string(hive == RegistryHive::LocalMachine ? "HKLM\\" : "HKCU\\") +
                  kPolicyKey;
    bool found = false;
    for (const char* name : kNames) {
      std::string text;
      switch (ReadRegistryText(hive, kPolicyKey, name, text)) {
        case RegistryRead::Text:
          source.values.emplace_back(name, text);
          found = true;
          break;
        case RegistryRead::WrongType:
          source.problems.push_back(std::string(name) + " is not a text value (REG_SZ), ignored");
          // A value of the wrong type counts as found, so a key that holds nothing else is still
          // returned and its problem reaches the log.
          found = true;
          break;
        case RegistryRead::Missing:
          break;
      }
    }
    if (found) out.push_back(std::move(source));
  }
  return out;
}

std::vector<SettingsSource> ReadPolicyFiles() {
  std::vector<std::string> paths{"/etc/quorvane/setup.conf"};
  const std::string config = UserConfigHome();
  if (!config.empty()) paths.push_back(config + "/quorvane/setup.conf");
  std::vector<SettingsSource> out;
  for (const std::string& path : paths) {
    // A file that does not exist is normal and leaves no trace; one that exists but cannot be read
    // is reported below.
    if (!FileExists(path)) continue;
    std::string text;
    if (ReadSmallFile(path, text, kLongestFile)) {
      out.push_back(ParseSetupConf(text, path));
    } else {
      // A source without values: resolution passes on to the next one, but the problem is still
      // logged.
      SettingsSource unreadable;
      unreadable.name = path;
      unreadable.problems.push_back("cannot be read, or longer than " +
                                    std::to_string(kLongestFile) + " bytes: not read");
      out.push_back(std::move(unreadable));
    }
  }
  return out;
}

// The value a setting has in a source: false when it does not set it; a malformed value is
// a problem and counts as not set, so the next source or the build decides.
template <typename Check>
bool Take(const SettingsSource& source, const char* name, std::string& value,
          std::vector<std::string>& problems, Check check) {
  for (const auto& [setting, text] : source.values) {
    if (setting != name) continue;
    const std::string trimmed = TrimBlanks(text);
    // A blank value means not set and is no problem, so an admin can leave a name without a value.
    if (trimmed.empty()) return false;
    std::string why;
    if (!check(trimmed, why)) {
      // The text is bound for the log, so the value goes through MaskedAddress first.
      problems.push_back(source.name + ": " + name + " \"" + MaskedAddress(trimmed) +
                         "\" ignored: " + why);
      return false;
    }
    value = trimmed;
    return true;
  }
  return false;
}

// The parsed proxy is thrown away; ResolveSetupSettings parses the winning value again.
bool CheckProxy(const std::string& text, std::string& why) {
  ProxyConfig proxy;
  return ParseProxyAddress(text, proxy, why);
}

bool CheckAddress(const std::string& text, std::string& why) {
  if (IsWebAddress(text)) return true;
  why = "not an http:// or https:// address";
  return false;
}

// One bad item rejects the whole list, so a source's mirrors are taken complete or not at all.
bool CheckAddressList(const std::string& text, std::string& why) {
  const std::vector<std::string> items = SplitAddressList(text);
  if (items.empty()) {
    why = "no address in it";
    return false;
  }
  for (const std::string& item : items) {
    if (!CheckAddress(item, why)) {
      why = std::string("\"").append(MaskedAddress(item)).append("\" is ").append(why);
      return false;
    }
  }
  return true;
}

}  // namespace

// Does not fail as a whole: a line it cannot use becomes a problem with its line number, and the
// rest is still read.
SettingsSource ParseSetupConf(const std::string& text, const std::string& name) {
  SettingsSource source;
  source.name = name;
  std::string rest = text;
  // Drops a UTF-8 byte order mark, which would otherwise stick to the first name and make it
  // unknown.
  if (rest.compare(0, 3, "\xEF\xBB\xBF") == 0) rest.erase(0, 3);
  size_t start = 0;
  // The last line sets start to size + 1, which ends the loop: "a\nb" has size 3 and start runs 0,
  // 2, 4. An empty text is one empty line.
  for (int number = 1; start <= rest.size(); ++number) {
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    std::string line = rest.substr(start, end - start);
    start = end + 1;
    // Files with Windows line ends leave a carriage return before the line break.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = TrimBlanks(line);
    // Comments count only at the start of a line; a "#" after a value is part of it.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // Splits at the first "=", so an address may hold more of them in its query.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      source.problems.push_back(where + "no \"=\", ignored");
      continue;
    }
    const std::string key = TrimBlanks(line.substr(0, equals));
    std::string value = TrimBlanks(line.substr(equals + 1));
    // Takes off one pair of quotes and unescapes nothing. The length test keeps a lone quote from
    // counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const char* known = KnownName(key);
    if (known == nullptr) {
      source.problems.push_back(where + "unknown setting \"" + key + "\", ignored");
      continue;
    }
    bool repeated = false;
    // The first mention holds the name even if its value is blank or malformed; a good value
    // further down is then reported as repeated and does not step in.
    for (const auto& [setting, v] : source.values) repeated = repeated || setting == known;
    if (repeated) {
      source.problems.push_back(where + known + " given again, ignored");
      continue;
    }
    source.values.emplace_back(known, value);
  }
  return source;
}

std::vector<SettingsSource> ReadAdminSettings() {
  return kPolicyInRegistry ? ReadPolicyKeys() : ReadPolicyFiles();
}

// Settings are resolved one by one, so the proxy may come from the machine's source and the
// mirrors from the user's.
SetupSettings ResolveSetupSettings(const BuildSettings& build,
                                   const std::vector<SettingsSource>& sources,
                                   const std::string& proxy_switch) {
  SetupSettings out;
  out.proxy = {build.proxy, "build"};
  out.mirrors = {build.mirrors, "build"};
  out.manifest_url = {build.manifest_url, "build"};
  for (const SettingsSource& s : sources) {
    for (const std::string& p : s.problems) out.problems.push_back(s.name + ": " + p);
  }
  // The first source that sets a value well has it.
  bool proxy_set = false, mirrors_set = false, manifest_set = false;
  for (const SettingsSource& s : sources) {
    std::string value;
    // Once a setting is decided, Take is not called for it again, so malformed values in weaker
    // sources go unreported.
    if (!proxy_set && Take(s, kSettingProxy, value, out.problems, CheckProxy)) {
      out.proxy = {value, s.name};
      proxy_set = true;
    }
    if (!mirrors_set && Take(s, kSettingMirrors, value, out.problems, CheckAddressList)) {
      out.mirrors = {SplitAddressList(value), s.name};
      mirrors_set = true;
    }
    if (!manifest_set && Take(s, kSettingManifestUrl, value, out.problems, CheckAddress)) {
      out.manifest_url = {value, s.name};
      manifest_set = true;
    }
  }
  // Applied after the loop, so problems in the sources' proxies are reported even when the switch
  // overrides them.
  if (!proxy_switch.empty()) out.proxy = {proxy_switch, "--proxy"};
  std::string problem;
  // Fills proxy_config for whichever value won; an empty proxy skips the parse and leaves the
  // default configuration.
  if (!out.proxy.value.empty() && !ParseProxyAddress(out.proxy.value, out.proxy_config, problem)) {
    // Only the build's own value can get here unchecked.
    out.problems.push_back(out.proxy.source + ": Proxy \"" + MaskedAddress(out.proxy.value) +
                           "\" ignored: " + problem);
    out.proxy = {"", "build"};
    // Drops whatever the failed parse left behind, so value and configuration both say that no
    // proxy is set.
    out.proxy_config = ProxyConfig{};
  }
  return out;
}

// Shows the proxy from proxy_config, not from the raw value, so it expects settings that
// ResolveSetupSettings has completed.
std::vector<std::string> DescribeSetupSettings(const SetupSettings& settings) {
  std::vector<std::string> lines;
  lines.push_back("proxy: " +
                  (settings.proxy.value.empty() ? std::string("the system's settings")
                                                : ProxyAddressText(settings.proxy_config)) +
                  " (" + settings.proxy.source + ")");
  std::string mirrors;
  for (const std::string& m : settings.mirrors.value) {
    if (!mirrors.empty()) mirrors += ' ';
    mirrors += MaskedAddress(m);
  }
  lines.push_back("mirrors: " + (mirrors.empty() ? std::string("none") : mirrors) + " (" +
                  settings.mirrors.source + ")");
  lines.push_back("manifest address: " +
                  (settings.manifest_url.value.empty() ? std::string("none")
                                                       : MaskedAddress(settings.manifest_url.value)) +
                  " (" + settings.manifest_url.source + ")");
  for (const std::string& p : settings.problems) lines.push_back("setting ignored: " + p);
  return lines;
}

SetupSettings ApplySetupSettings(FileTransferClient& client, const BuildSettings& build,
                                 const std::vector<SettingsSource>& sources,
                                 const std::string& proxy_switch) {
  SetupSettings settings = ResolveSetupSettings(build, sources, proxy_switch);
  for (const std::string& line : DescribeSetupSettings(settings)) Log(line);
  client.SetProxySettings(settings.proxy_config);
  return settings;
}

// The primary stays first even when a mirror repeats it; duplicates are not removed.
std::vector<std::string> PackageAddresses(const std::string& primary,
                                          const SetupSettings& settings) {
  std::vector<std::string> urls{primary};
  urls.insert(urls.end(), settings.mirrors.value.begin(), settings.mirrors.value.end());
  return urls;
}

}  // namespace qv
