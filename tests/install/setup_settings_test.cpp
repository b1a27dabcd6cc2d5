// The admin's settings: the file's format, the order of the sources, what is ignored, and the
// machine's own sources as this platform reads them.
#include "install/setup_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "os/system_entries.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

struct ConfCase {
  const char* fault;
  std::string text;
  Values values;
  std::vector<std::string> problems;
};
class SetupConf : public ::testing::TestWithParam<ConfCase> {};

TEST_P(SetupConf, IsReadAsDocumented) {
  const ConfCase& c = GetParam();
  const SettingsSource source = ParseSetupConf(c.text, "/etc/quorvane/setup.conf");
  EXPECT_EQ(source.name, "/etc/quorvane/setup.conf");
  EXPECT_EQ(source.values, c.values);
  EXPECT_EQ(source.problems, c.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupConf,
    ::testing::Values(
        ConfCase{"the three settings were not read",
                 "Proxy = http://proxy.corp:8080\nMirrors=http://a/C.zip; http://b/C.zip\n"
                 "ManifestUrl= https://m/manifest\n",
                 {{"Proxy", "http://proxy.corp:8080"},
                  {"Mirrors", "http://a/C.zip; http://b/C.zip"},
                  {"ManifestUrl", "https://m/manifest"}},
                 {}},
        ConfCase{"comments, blanks, a mark and CRLF were taken as settings",
                 "\xEF\xBB\xBF# the branch's proxy\r\n\r\n  ; old\r\n\tproxy\t=\t\"p:3128\"\r\n",
                 {{"Proxy", "p:3128"}},
                 {}},
        ConfCase{"a name in another case was not the setting", "MANIFESTURL=https://m/x",
                 {{"ManifestUrl", "https://m/x"}}, {}},
        ConfCase{"a line without an equals sign stopped the reading or was taken",
                 "Proxy http://p:1\nMirrors=http://a/C.zip",
                 {{"Mirrors", "http://a/C.zip"}},
                 {"line 1: no \"=\", ignored"}},
        ConfCase{"an unknown setting was taken or not reported", "Prox=p:1\nProxy=p:2",
                 {{"Proxy", "p:2"}},
                 {"line 1: unknown setting \"Prox\", ignored"}},
        ConfCase{"a repeated setting replaced the first", "Proxy=p:1\nproxy=p:2",
                 {{"Proxy", "p:1"}},
                 {"line 2: Proxy given again, ignored"}},
        ConfCase{"an empty file was a problem", "", {}, {}}),
    test::FaultName());

SettingsSource Source(const std::string& name, Values values) {
  SettingsSource s;
  s.name = name;
  s.values = std::move(values);
  return s;
}

const char kMachine[] = "HKLM\\Software\\Policies\\Quorvane\\Setup";
const char kUser[] = "HKCU\\Software\\Policies\\Quorvane\\Setup";

struct ResolveCase {
  const char* fault;
  std::vector<SettingsSource> sources;
  std::string proxy_switch;
  std::string proxy, proxy_from;
  std::vector<std::string> mirrors;
  std::string mirrors_from;
  std::string manifest, manifest_from;
  size_t problems;
};
class SettingsOrder : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(SettingsOrder, CommandLineOverPolicyOverBuild) {
  const ResolveCase& c = GetParam();
  BuildSettings build;
  build.mirrors = {"http://build/C.zip"};
  const SetupSettings s = ResolveSetupSettings(build, c.sources, c.proxy_switch);
  EXPECT_EQ(s.proxy.value, c.proxy);
  EXPECT_EQ(s.proxy.source, c.proxy_from);
  EXPECT_EQ(s.mirrors.value, c.mirrors);
  EXPECT_EQ(s.mirrors.source, c.mirrors_from);
  EXPECT_EQ(s.manifest_url.value, c.manifest);
  EXPECT_EQ(s.manifest_url.source, c.manifest_from);
  EXPECT_EQ(s.problems.size(), c.problems) << (s.problems.empty() ? "" : s.problems[0]);
  if (!c.proxy.empty()) {
    EXPECT_FALSE(s.proxy_config.host.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsOrder,
    ::testing::Values(
        ResolveCase{"without sources the build's values did not stand", {}, "", "", "build",
                    {"http://build/C.zip"}, "build", "", "build", 0},
        ResolveCase{"the machine's policy lost to the user's",
                    {Source(kMachine, {{"Proxy", "m:1"}, {"Mirrors", "http://m/C.zip"}}),
                     Source(kUser, {{"Proxy", "u:1"}, {"ManifestUrl", "https://u/m"}})},
                    "", "m:1", kMachine, {"http://m/C.zip"}, kMachine, "https://u/m", kUser,
                    0},
        ResolveCase{"the command line lost to a policy", {Source(kMachine, {{"Proxy", "m:1"}})},
                    "http://cli:8080", "http://cli:8080", "--proxy", {"http://build/C.zip"},
                    "build", "", "build", 0},
        ResolveCase{"a malformed machine value hid the user's",
                    {Source(kMachine, {{"Proxy", "m:99999"}, {"Mirrors", "ftp://m/C.zip"}}),
                     Source(kUser, {{"Proxy", "u:1"}})},
                    "", "u:1", kUser, {"http://build/C.zip"}, "build", "", "build", 2},
        ResolveCase{"a list with one bad address was half taken",
                    {Source(kMachine, {{"Mirrors", "http://a/C.zip;file:///etc/passwd"}})}, "",
                    "", "build", {"http://build/C.zip"}, "build", "", "build", 1},
        ResolveCase{"an empty value counted as set or as malformed",
                    {Source(kMachine, {{"Proxy", " "}}), Source(kUser, {{"Proxy", "u:1"}})}, "",
                    "u:1", kUser, {"http://build/C.zip"}, "build", "", "build", 0},
        ResolveCase{"a manifest address that is no web address was taken",
                    {Source(kMachine, {{"ManifestUrl", "\\\\share\\manifest"}})}, "", "",
                    "build", {"http://build/C.zip"}, "build", "", "build", 1}),
    test::FaultName());

TEST(SettingsOrder, ProblemsOfASourceAreKeptAndNoPasswordIsRepeated) {
  SettingsSource broken = Source("/etc/quorvane/setup.conf",
                                 {{"Proxy", "http://li:Secret-1@proxy:8080"},
                                  {"Mirrors", "http://u:Secret-2@mirror/C.zip ftp://x"}});
  broken.problems.push_back("line 3: unknown setting \"Foo\", ignored");
  const SetupSettings s = ResolveSetupSettings({}, {broken}, "");
  ASSERT_EQ(s.problems.size(), 3u);
  EXPECT_EQ(s.problems[0], "/etc/quorvane/setup.conf: line 3: unknown setting \"Foo\", ignored");
  for (const std::string& line : DescribeSetupSettings(s)) {
    EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
  }
}

TEST(SettingsOrder, TheLogNamesEachValuesSource) {
  const SetupSettings s = ResolveSetupSettings(
      {}, {Source(kMachine, {{"Proxy", "http://p:8080"}, {"Mirrors", "http://m/C.zip"}})}, "");
  const std::vector<std::string> lines = DescribeSetupSettings(s);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string("proxy: p:8080 (") + kMachine + ")");
  EXPECT_EQ(lines[1], std::string("mirrors: http://m/C.zip (") + kMachine + ")");
  EXPECT_EQ(lines[2], "manifest address: none (build)");
}

// This platform's own sources: the policy keys under wine, the files natively.
TEST(AdminSettings, AreReadFromThisMachinesPlace) {
#ifdef _WIN32
  HKEY key = nullptr;
  const std::wstring path = L"Software\\Policies\\Quorvane\\Setup";
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring proxy = L"http://proxy.corp:8080";
  const wchar_t mirrors[] = L"http://a/C.zip\0http://b/C.zip\0";
  const DWORD number = 1;
  RegSetValueExW(key, L"Proxy", 0, REG_SZ, reinterpret_cast<const BYTE*>(proxy.c_str()),
                 static_cast<DWORD>((proxy.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(key, L"Mirrors", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(mirrors),
                 sizeof(mirrors));
  RegSetValueExW(key, L"ManifestUrl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof(number));
  RegCloseKey(key);
  const std::vector<SettingsSource> sources = ReadAdminSettings();
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Policies\\Quorvane");
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Policies\\Quorvane");
  ASSERT_FALSE(sources.empty());
  const SettingsSource& user = sources.back();
  EXPECT_EQ(user.name, kUser);
  EXPECT_EQ(user.values, (Values{{"Proxy", "http://proxy.corp:8080"},
                                 {"Mirrors", "http://a/C.zip;http://b/C.zip"}}));
  EXPECT_EQ(user.problems,
            std::vector<std::string>{"ManifestUrl is not a text value (REG_SZ), ignored"});
#else
  test::TempDir dir;
  const std::string config = dir.File("config");
  std::filesystem::create_directories(dir.path() / "config" / "quorvane");
  dir.Write("config/quorvane/setup.conf", "Proxy=http://proxy.corp:8080\nMirrors=http://a/C.zip\n");
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string kept = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::vector<SettingsSource> sources = ReadAdminSettings();
  if (saved != nullptr) setenv("XDG_CONFIG_HOME", kept.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  ASSERT_FALSE(sources.empty());
  const SettingsSource& user = sources.back();
  EXPECT_EQ(user.name, config + "/quorvane/setup.conf");
  EXPECT_EQ(user.values, (Values{{"Proxy", "http://proxy.corp:8080"}, {"Mirrors", "http://a/C.zip"}}));
#endif
}

}  // namespace
}  // namespace qv
