#include "app/program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/command_line.h"
#include "app/forms.h"
#include "app/main_window.h"
#include "app/uninstaller.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "install/download_retry.h"
#include "install/exit_codes.h"
#include "install/proxy_sign_in.h"
#include "install/silent_install.h"
#include "os/file.h"
#include "os/log_file.h"
#include "os/process.h"
#include "qv/build_config.h"
#include "transfer/file_transfer_client.h"
#include "ui/shell.h"

namespace qv {

namespace {

// Without the trailing delimiter; the literals below bring their own.
std::string InstallerFolder() {
  std::string folder = ExtractFilePath(ExecutablePath());
  if (!folder.empty()) folder.pop_back();
  return folder;
}

// A file of the "system" folder beside the installer.
std::string SystemFile(const std::string& folder, const char* name) {
  return JoinPath(JoinPath(folder, "system"), name);
}

bool AsksForSilence(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--silent" || arg == "/S" || arg == "/s") return true;
  }
  return false;
}

std::string DefaultFolder(const MainWindowServices& services) {
  if (!services.initial_folder.empty()) return services.initial_folder;
#ifdef _WIN32
  return DriveInstallFolder(services.directory_exists);
#else
  return HomeInstallFolder(services.home_folder ? services.home_folder() : UserHomeFolder());
#endif
}

void OpenLog(const CommandLine& line) {
  const std::string path = line.log_file.empty() ? DefaultLogPath() : line.log_file;
  if (path.empty()) return;
  SetProgramLog(std::make_shared<LogFile>(path));
}

// The settings, never a secret (the server token is not among them); the proxy and the
// mirrors follow with where they came from once the admin's settings are read.
void LogStart(const CommandLine& line, const MainWindowServices& services,
              const std::string& folder) {
  Log(std::string("QuorvaneSetup ") + build::kVersion + " starts" +
      (line.silent ? ", silent" : ", with its window") + (line.launch ? ", --launch" : "") +
      (line.allow_downgrade ? ", --allow-downgrade" : ""));
  if (!services.manifest_url.empty()) {
    Log("release manifest: " + MaskedAddress(services.manifest_url) + " (" +
        std::to_string(services.manifest_keys.size()) + " keys built in)");
  }
  Log("package: " + MaskedAddress(services.package_url));
  Log("package SHA-256: " + services.package_sha256);
  if (!line.package_file.empty()) Log("package on disk: " + line.package_file);
  if (!line.manifest_file.empty()) Log("its manifest: " + line.manifest_file);
  Log("folder: " + folder);
  if (!line.proxy_user.empty()) {
    Log(std::string("proxy user: given with --proxy-user, its password with ") +
        kProxyPasswordVariable);
  }
}

int RunSilent(const CommandLine& line, MainWindowServices& services, const std::string& folder) {
  SilentInstall install;
  install.folder = folder;
  install.launch = line.launch;
  install.client_program = build::kClientProgram;
  install.shortcut_name = build::kShortcutName;
  install.free_disk_space = services.free_disk_space;
  install.launch_program = services.launch_program;
  install.create_shortcut = services.create_shortcut;
  install.register_install = services.register_install;
  install.version = build::kVersion;
  std::unique_ptr<FileTransferClient> client =
      services.create_transfer_client ? services.create_transfer_client() : nullptr;
  if (!client) client = std::make_unique<FileTransferClient>();
  ApplyStoredSettings(*client);
  client->SetConnectionTimeout(5000);
  // Nobody to ask here: a 407 that the given name (or nothing) cannot answer ends the install.
  ProxySignIn sign_in;
  sign_in.SetGiven(services.proxy_user, services.proxy_password);
  WipeText(services.proxy_password);
  sign_in.Attach(*client);
  InterruptibleWaiter waiter;
  try {
    install.source = ApplySettingsForInstall(*client, services);
    RunSilentInstall(*client, install, waiter);
  } catch (const std::exception& e) {
    const int code = ExitCodeFor(e);
    Log("failed, exit code " + std::to_string(code) + ": " + e.what());
    ShowCommandLineText(kMainCaption, kErrorPrefix + std::string(e.what()), true, false);
    return code;
  }
  Log("installed, exit code 0");
  return kExitInstalled;
}

}  // namespace

int UninstallMain(const CommandLine& line) {
  UninstallOptions options;
  options.folder = line.folder;
  options.silent = line.silent;
  options.remove_data = line.remove_data;
  Log(std::string("uninstall") + (line.silent ? ", silent" : "") +
      (line.remove_data ? ", --remove-data" : "") + (line.folder.empty() ? "" : "; folder: " + line.folder));
  const int code = RunUninstall(options);
  Log("uninstall ends with code " + std::to_string(code));
  return code;
}

std::string MarkerPath(const std::string& installer_folder) {
  return SystemFile(installer_folder, "loader.bat");
}

std::string HandOffTarget(const std::string& installer_folder) {
  return SystemFile(installer_folder, build::kHandOffProgram);
}

int ProgramMain() {
  return ProgramMain(&MainWindowServices::Platform, ProgramArguments(0, nullptr));
}

int ProgramMain(const std::function<MainWindowServices()>& make_services,
                const std::vector<std::string>& args) {
  Application& app = CurrentApplication();
  int code = 0;
  MainWindow* window = nullptr;
  try {
    app.Initialize();
    const std::string folder = InstallerFolder();
    const std::string marker = MarkerPath(folder);
    // Only a file counts (links followed); its content is never read.
    if (FileExists(marker)) {
      LaunchProgram(HandOffTarget(folder));
    } else {
      CommandLine line;
      try {
        line = ParseCommandLine(args);
      } catch (const CommandLineError& e) {
        ShowCommandLineText(kMainCaption, e.Message() + "\n\n" + UsageText(), true,
                            !AsksForSilence(args));
        app.Finalize();
        return kExitBadArguments;
      }
      if (line.help) {
        ShowCommandLineText(kMainCaption, UsageText(), false, true);
        app.Finalize();
        return kExitInstalled;
      }
      OpenLog(line);
      // Taken out of the environment in any case, so no program started later inherits it.
      std::string proxy_password;
      const bool password_given = TakeEnvironmentVariable(kProxyPasswordVariable, proxy_password);
      if (!line.proxy_user.empty() && !password_given) {
        ShowCommandLineText(kMainCaption,
                            std::string("参数 --proxy-user 需要由环境变量 ") +
                                kProxyPasswordVariable + " 给出密码\n\n" + UsageText(),
                            true, !line.silent);
        app.Finalize();
        return kExitBadArguments;
      }
      if (line.uninstall) {
        code = UninstallMain(line);
        app.Finalize();
        return code;
      }
      MainWindowServices services = make_services();
      if (!line.folder.empty()) services.initial_folder = line.folder;
      services.package_file = line.package_file;
      services.manifest_file = line.manifest_file;
      services.allow_downgrade = line.allow_downgrade;
      services.proxy_switch = line.proxy;
      services.proxy_user = line.proxy_user;
      services.proxy_password = std::move(proxy_password);
      const std::string install_folder = DefaultFolder(services);
      LogStart(line, services, install_folder);
      if (line.silent) {
        code = RunSilent(line, services, install_folder);
        app.Finalize();
        return code;
      }
      window = &app.CreateForm<MainWindow>(std::move(services));
    }
    app.Run();
    if (window != nullptr) {
      code = window->ExitCode();
      // What follows (the workers' end, the window's) shows in the log as its own span.
      Log("the window's loop has ended; closing the window");
    }
  } catch (const std::exception& e) {
    // Only start-up itself can get here (no display to open, no window): say so, and not
    // as success.
    Log(std::string("start-up failed: ") + e.what());
    ShowStartupFailure(kMainCaption, e.what());
    code = kExitFailed;
  }
  if (!app.Finalize()) {
    // A download worker did not stop in time and still uses the window's objects: end now,
    // without destructors. Its partial file stays for the next run to resume.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  Log("ends with code " + std::to_string(code));
  return code;
}

}  // namespace qv
