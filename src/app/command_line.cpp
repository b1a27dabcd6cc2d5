/*
 * Turns the program's arguments into a CommandLine and builds the help text that describes them.
 * ParseCommandLine walks the arguments once: options with a value are looked up in kValueOptions
 * and stored through SetValue, flags go through SetFlag, and both refuse a repeat. Rules between
 * options are checked after the walk, so the order they are given in does not matter to them. A
 * broken rule throws CommandLineError, so the caller gets no half-filled result. UsageText keeps
 * its own list of options, so a new one has to be added there as well.
 */
#include "app/command_line.h"

#include <algorithm>

#include "base/text.h"
#include "http/auth.h"
#include "install/exit_codes.h"
#include "os/log_file.h"

namespace qv {

namespace {

bool SameName(const std::string& a, const char* b) { return SameTextAscii(a, b); }

// The options that take a value: the long name, the slash form (none: long only), the slot.
// /D is read apart, since it takes the rest of the line.
struct ValueOption {
  const char* name;
  const char* slash;
  // A pointer to member, so a constant table row can name the field to fill in whichever
  // CommandLine is being parsed.
  std::string CommandLine::*slot;
};
constexpr ValueOption kValueOptions[] = {
    {"--dir", nullptr, &CommandLine::folder},
    {"--log", "/LOG", &CommandLine::log_file},
    {"--package", "/PACKAGE", &CommandLine::package_file},
    {"--manifest", "/MANIFEST", &CommandLine::manifest_file},
    {"--proxy", "/PROXY", &CommandLine::proxy},
    {"--proxy-user", nullptr, &CommandLine::proxy_user},
};

// Searches only the form asked for. Rows without a slash form are skipped when slash is true, so
// --dir and --proxy-user cannot be reached that way.
const ValueOption* FindValueOption(const std::string& name, bool slash) {
  for (const ValueOption& option : kValueOptions) {
    const char* form = slash ? option.slash : option.name;
    if (form != nullptr && SameName(name, form)) return &option;
  }
  return nullptr;
}

// A value is never empty, so a slot that holds one was given before.
void SetValue(CommandLine& line, std::string CommandLine::*slot, const std::string& name,
              const std::string& value) {
  if (value.empty()) throw CommandLineError("参数 " + name + " 缺少值");
  if (!(line.*slot).empty()) throw CommandLineError("参数 " + name + " 重复");
  line.*slot = value;
  // The address is parsed here only to refuse a bad one early; the parsed result is dropped and
  // the slot keeps the text as given.
  if (slot == &CommandLine::proxy) {
    ProxyConfig proxy;
    std::string problem;
    if (!ParseProxyAddress(value, proxy, problem)) {
      throw CommandLineError("参数 " + name + " 的值无效: " + problem);
    }
  }
}

// A flag that is already true counts as given twice, so the flags of CommandLine have to start out
// false.
void SetFlag(bool& flag, const std::string& name) {
  if (flag) throw CommandLineError("参数 " + name + " 重复");
  flag = true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool slash_options) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first equals sign splits: "--dir=/a=b" gives the name "--dir" and the value "/a=b".
    // Without one, substr(0, npos) makes the whole argument the name.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const bool has_value = equals != std::string::npos;
    const std::string value = has_value ? arg.substr(equals + 1) : std::string();
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      if (const ValueOption* option = FindValueOption(name, false)) {
        // The next argument is never taken as the value, so "--dir x" is refused here.
        if (!has_value) throw CommandLineError("参数 " + name + " 缺少值 (写作 " + name + "=...)");
        SetValue(line, option->slot, name, value);
        continue;
      }
      // Stays null for an unknown name, which then falls through to the throw at the end of the
      // loop.
      bool* flag = nullptr;
      if (SameName(name, "--silent")) flag = &line.silent;
      if (SameName(name, "--launch")) flag = &line.launch;
      if (SameName(name, "--help")) flag = &line.help;
      if (SameName(name, "--uninstall")) flag = &line.uninstall;
      if (SameName(name, "--remove-data")) flag = &line.remove_data;
      if (SameName(name, "--allow-downgrade")) flag = &line.allow_downgrade;
      if (flag != nullptr) {
        if (has_value) throw CommandLineError("参数 " + name + " 不带值");
        SetFlag(*flag, name);
        continue;
      }
    } else if (slash_options && arg.size() > 1 && arg[0] == '/') {
      if (SameName(name, "/D") && has_value) {
        // The rest of the line is the folder, as NSIS reads it.
        std::string folder = value;
        // The folder may have been split at its spaces: "/D=C:\My" and "Files" become "C:\My
        // Files". Whatever follows /D is taken as folder text, even another option, hence the
        // break after it.
        for (size_t j = i + 1; j < args.size(); ++j) folder += " " + args[j];
        // Shares its slot with --dir, so giving both is reported as a repeat.
        SetValue(line, &CommandLine::folder, "/D", folder);
        break;
      }
      // A slash form is looked up only with a value, so a bare "/LOG" ends as an unrecognized
      // argument.
      if (const ValueOption* option = has_value ? FindValueOption(name, true) : nullptr) {
        SetValue(line, option->slot, option->slash, value);
        continue;
      }
      if (!has_value && SameName(arg, "/S")) {
        SetFlag(line.silent, arg);
        continue;
      }
      if (!has_value && arg == "/?") {
        SetFlag(line.help, arg);
        continue;
      }
    }
    // Also reached by plain words, a lone "--", and slash forms when slash_options is false.
    throw CommandLineError("无法识别的参数: " + arg);
  }
  if (line.remove_data && !line.uninstall) {
    throw CommandLineError("参数 --remove-data 只能与 --uninstall 一起使用");
  }
  if (line.uninstall && line.launch) {
    throw CommandLineError("参数 --launch 不能与 --uninstall 一起使用");
  }
  // Together with the checks around it, this leaves --silent, --dir, --log, --remove-data and
  // --help usable beside --uninstall.
  if (line.uninstall &&
      (!line.package_file.empty() || !line.manifest_file.empty() || line.allow_downgrade)) {
    throw CommandLineError("参数 --package、--manifest 和 --allow-downgrade 不能与 --uninstall 一起使用");
  }
  if (!line.manifest_file.empty() && line.package_file.empty()) {
    throw CommandLineError("参数 --manifest 只能与 --package 一起使用");
  }
  if (line.uninstall && (!line.proxy.empty() || !line.proxy_user.empty())) {
    throw CommandLineError("代理服务器的参数不能与 --uninstall 一起使用");
  }
  return line;
}

std::string UsageText(bool slash_options) {
  const std::string log = DefaultLogPath();
  // Adds nothing when slash forms are off, so the help lists only what ParseCommandLine would
  // accept with the same setting.
  auto slash = [slash_options](const char* form) {
    return slash_options ? std::string(", ") + form : std::string();
  };
  struct Row {
    std::string left;
    std::string right;
  };
  const Row options[] = {
      {"--silent" + slash("/S"), "不显示窗口，静默安装，以退出码报告结果"},
      {"--dir=路径" + slash("/D=路径"), "安装路径 (/D= 须放在最后，可含空格)"},
      {"--log=文件" + slash("/LOG=文件"), "日志文件"},
      {"--launch", "静默安装后启动客户端"},
      {"--package=文件" + slash("/PACKAGE=文件"), "从本地安装包安装，不下载"},
      {"--manifest=文件" + slash("/MANIFEST=文件"), "校验本地安装包的签名发布清单 (签名 文件.sig 在其旁边)"},
      {"--allow-downgrade", "允许安装比已安装版本更旧的客户端"},
      {"--proxy=地址" + slash("/PROXY=地址"), "代理服务器 (http://主机:端口)"},
      {"--proxy-user=用户名",
       std::string("代理服务器的用户名，密码取自环境变量 ") + kProxyPasswordVariable},
      {"--uninstall", "卸载客户端"},
      {"--remove-data", "卸载时一并删除图片缓存 (PicCache)"},
      {"--help" + slash("/?"), "显示本说明"},
  };
  // The numbers come from the exit code constants, so the table follows a change to them.
  const Row codes[] = {
      {std::to_string(kExitInstalled), "安装完成"},
      {std::to_string(kExitFailed), "其他错误"},
      {std::to_string(kExitBadArguments), "参数错误"},
      {std::to_string(kExitDownloadFailed), "下载失败"},
      {std::to_string(kExitPackageRejected), "安装包被拒绝 (校验不符或已损坏)"},
      {std::to_string(kExitNoRoom), "磁盘空间不足"},
      {std::to_string(kExitFileWorkFailed), "文件操作失败"},
      {std::to_string(kExitClientInUse), "客户端正在使用中"},
      {std::to_string(kExitFolderBusy), "另一个安装程序正在处理该文件夹"},
      {std::to_string(kExitNotClientFolder), "该文件夹不是本客户端的文件夹"},
      {std::to_string(kExitNotAvailable), "此版本不提供该功能"},
      {std::to_string(kExitCancelled), "用户取消了卸载"},
  };
  // Columns by display width: a Chinese character takes two on a terminal.
  auto table = [](const auto& rows, size_t min_column, size_t gap) {
    // The widest left cell plus the gap sets the column, but never below min_column. Without slash
    // forms the widest option is 19 columns, and 19 + 2 is under 22, so 22 holds; with them the
    // --manifest row takes 31 and the column grows to 33.
    size_t column = min_column;
    for (const Row& row : rows) column = std::max(column, DisplayWidth(row.left) + gap);
    std::string text;
    for (const Row& row : rows) text += "  " + PadToWidth(row.left, column) + row.right + "\n";
    return text;
  };
  return "用法: QuorvaneSetup [选项]\n"
         "\n" +
         table(options, 22, 2) +
         "\n"
         "退出码:\n" +
         table(codes, 4, 2) +
         "\n"
         "日志默认位置: " +
         (log.empty() ? std::string("(未知)") : log) + "\n";
}

}  // namespace qv
