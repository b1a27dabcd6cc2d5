#include "app/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/case_name.h"
#include "install/exit_codes.h"

namespace qv {
namespace {

struct ParseCase {
  const char* fault;
  std::vector<std::string> args;
  bool slash;
  // The result, as "silent launch help uninstall remove-data dir=... log=...", or the error's
  // message when it starts with "!".
  std::string expected;
};

std::string Describe(const CommandLine& c) {
  std::string s;
  if (c.silent) s += "silent ";
  if (c.launch) s += "launch ";
  if (c.help) s += "help ";
  if (c.uninstall) s += "uninstall ";
  if (c.remove_data) s += "remove-data ";
  if (!c.folder.empty()) s += "dir=" + c.folder + " ";
  if (!c.log_file.empty()) s += "log=" + c.log_file + " ";
  if (!c.package_file.empty()) s += "package=" + c.package_file + " ";
  if (!c.manifest_file.empty()) s += "manifest=" + c.manifest_file + " ";
  if (c.allow_downgrade) s += "allow-downgrade ";
  if (!c.proxy.empty()) s += "proxy=" + c.proxy + " ";
  if (!c.proxy_user.empty()) s += "proxy-user=" + c.proxy_user + " ";
  if (!s.empty()) s.pop_back();
  return s;
}

class ParseCommandLineTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTable, ReadsOrRefuses) {
  const ParseCase& k = GetParam();
  std::string got;
  try {
    got = Describe(ParseCommandLine(k.args, k.slash));
  } catch (const CommandLineError& e) {
    got = "!" + e.Message();
  }
  EXPECT_EQ(got, k.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTable,
    ::testing::Values(
        ParseCase{"no arguments open the window", {}, false, ""},
        ParseCase{"the long forms", {"--silent", "--dir=/opt/q", "--log=/tmp/i.log", "--launch"},
                  false, "silent launch dir=/opt/q log=/tmp/i.log"},
        ParseCase{"option names ignore case but values keep it", {"--SILENT", "--Dir=/Opt/Q"},
                  false, "silent dir=/Opt/Q"},
        ParseCase{"a value may hold an equals sign", {"--dir=/a=b"}, false, "dir=/a=b"},
        ParseCase{"the uninstaller's switches", {"--uninstall", "--remove-data"}, false,
                  "uninstall remove-data"},
        ParseCase{"help", {"--help"}, false, "help"},
        ParseCase{"the Windows forms", {"/S", "/LOG=C:\\q.log", "/D=C:\\Q"}, true,
                  "silent dir=C:\\Q log=C:\\q.log"},
        ParseCase{"/D= takes the rest of the line, spaces included",
                  {"/S", "/D=C:\\Program", "Files\\Quorvane", "--launch"}, true,
                  "silent dir=C:\\Program Files\\Quorvane --launch"},
        ParseCase{"/? asks for help", {"/?"}, true, "help"},
        ParseCase{"slash forms are paths where they are not options", {"/S"}, false,
                  "!无法识别的参数: /S"},
        ParseCase{"an unknown switch is refused", {"--quiet"}, false, "!无法识别的参数: --quiet"},
        ParseCase{"a bare word is refused", {"install"}, false, "!无法识别的参数: install"},
        ParseCase{"a single dash is refused", {"-S"}, true, "!无法识别的参数: -S"},
        ParseCase{"a folder switch without a value", {"--dir"}, false,
                  "!参数 --dir 缺少值 (写作 --dir=...)"},
        ParseCase{"an empty folder", {"--dir="}, false, "!参数 --dir 缺少值"},
        ParseCase{"an empty /D=", {"/D="}, true, "!参数 /D 缺少值"},
        ParseCase{"a folder given twice", {"--dir=/a", "--dir=/b"}, false, "!参数 --dir 重复"},
        ParseCase{"a folder given twice in both forms", {"--dir=/a", "/D=b"}, true,
                  "!参数 /D 重复"},
        ParseCase{"a switch given a value", {"--silent=yes"}, false, "!参数 --silent 不带值"},
        ParseCase{"a switch given twice", {"--silent", "--silent"}, false,
                  "!参数 --silent 重复"},
        ParseCase{"removing data needs the uninstaller", {"--remove-data"}, false,
                  "!参数 --remove-data 只能与 --uninstall 一起使用"},
        ParseCase{"launching makes no sense when uninstalling", {"--uninstall", "--launch"},
                  false, "!参数 --launch 不能与 --uninstall 一起使用"},
        ParseCase{"a package on disk with its manifest",
                  {"--silent", "--package=/m/c.zip", "--manifest=/m/c.json", "--allow-downgrade"}, false,
                  "silent package=/m/c.zip manifest=/m/c.json allow-downgrade"},
        ParseCase{"the Windows forms of the package and its manifest",
                  {"/S", "/PACKAGE=E:\\c.zip", "/MANIFEST=E:\\c.json", "/D=C:\\Q"}, true,
                  "silent dir=C:\\Q package=E:\\c.zip manifest=E:\\c.json"},
        ParseCase{"a package switch without a value", {"--package"}, false,
                  "!参数 --package 缺少值 (写作 --package=...)"},
        ParseCase{"a package given twice", {"--package=/a", "/PACKAGE=/b"}, true, "!参数 /PACKAGE 重复"},
        ParseCase{"a manifest without a package is refused", {"--manifest=/m/c.json"}, false,
                  "!参数 --manifest 只能与 --package 一起使用"},
        ParseCase{"a downgrade switch with a value is refused", {"--allow-downgrade=yes"}, false,
                  "!参数 --allow-downgrade 不带值"},
        ParseCase{"the package switches make no sense when uninstalling",
                  {"--uninstall", "--allow-downgrade"}, false,
                  "!参数 --package、--manifest 和 --allow-downgrade 不能与 --uninstall 一起使用"},
        ParseCase{"the proxy switches",
                  {"--silent", "--proxy=http://proxy.corp:8080", "--Proxy-User=CORP\\li"}, false,
                  "silent proxy=http://proxy.corp:8080 proxy-user=CORP\\li"},
        ParseCase{"the proxy's Windows form", {"/S", "/PROXY=proxy.corp:3128"}, true,
                  "silent proxy=proxy.corp:3128"},
        ParseCase{"a password in the proxy's address was taken",
                  {"--proxy=http://li:secret@proxy.corp:8080"}, false,
                  "!参数 --proxy 的值无效: 代理地址中不能写用户名或密码 (http://***@proxy.corp:8080)"},
        ParseCase{"a proxy that is no address was taken", {"--proxy=socks5://p:1080"}, false,
                  "!参数 --proxy 的值无效: 只支持 http:// 代理地址 (socks5://p:1080)"},
        ParseCase{"a proxy user without a name", {"--proxy-user="}, false,
                  "!参数 --proxy-user 缺少值"},
        ParseCase{"a proxy given twice", {"--proxy=a:1", "/PROXY=b:2"}, true,
                  "!参数 /PROXY 重复"},
        ParseCase{"a proxy makes no sense when uninstalling", {"--uninstall", "--proxy=a:1"},
                  false, "!代理服务器的参数不能与 --uninstall 一起使用"}),
    test::FaultName{});

TEST(Usage, NamesEveryOptionAndExitCode) {
  const std::string text = UsageText(true);
  for (const char* part : {"--silent", "/S", "--dir=", "/D=", "--log=", "/LOG=", "--launch",
                           "--uninstall", "--remove-data", "--help", "/?", "日志默认位置",
                           "--package=", "/PACKAGE=", "--manifest=", "/MANIFEST=", "--allow-downgrade",
                           "--proxy=", "/PROXY=", "--proxy-user=", "QV_PROXY_PASSWORD"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  for (int code = kExitInstalled; code <= kExitNotAvailable; ++code) {
    EXPECT_NE(text.find("  " + std::to_string(code) + " "), std::string::npos) << code;
  }
  EXPECT_EQ(UsageText(false).find("/S"), std::string::npos);
}

// Each table's descriptions start in one column on a terminal, where a Chinese character takes
// two; the option and code lines are the ones starting with two spaces.
TEST(Usage, ColumnsLineUpByDisplayWidth) {
  for (const bool slash : {true, false}) {
    std::set<size_t> option_columns, code_columns;
    std::istringstream lines(UsageText(slash));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  ", 0) != 0) continue;
      const size_t gap = line.find("  ", 2);
      ASSERT_NE(gap, std::string::npos) << line;
      const size_t start = line.find_first_not_of(' ', gap);
      (line[2] == '-' ? option_columns : code_columns).insert(DisplayWidth(line.substr(0, start)));
    }
    EXPECT_EQ(option_columns.size(), 1u) << "options out of line, slash forms " << slash;
    EXPECT_EQ(code_columns.size(), 1u) << "exit codes out of line, slash forms " << slash;
  }
}

}  // namespace
}  // namespace qv
