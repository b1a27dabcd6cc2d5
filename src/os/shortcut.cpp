#include "os/shortcut.h"

namespace qv {

// A value of type string or localestring.
std::string DesktopEntryString(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == ' ' && i == 0) out += "\\s";
    else out += c;
  }
  return out;
}

namespace {

// One quoted argument of Exec: the quoting rule first, field codes' % doubled; the string
// escaping of the whole value comes after it.
std::string ExecArgument(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The path of one XDG_DESKTOP_DIR line, or empty when the line is not one the format allows.
std::string DesktopLineValue(std::string_view line, const std::string& home) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!StartsWith(line, "XDG_DESKTOP_DIR")) return "";
  line.remove_prefix(15);
  skip_blanks();
  if (!StartsWith(line, "=")) return "";
  line.remove_prefix(1);
  skip_blanks();
  if (!StartsWith(line, "\"")) return "";
  line.remove_prefix(1);
  std::string path;
  if (StartsWith(line, "$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
    path = home;
    line.remove_prefix(5);
  } else if (!StartsWith(line, "/")) {
    return "";  // the format allows "$HOME/..." and absolute paths only
  }
  bool closed = false;
  while (!line.empty()) {
    const char c = line.front();
    line.remove_prefix(1);
    if (c == '"') {
      closed = true;
      break;
    }
    // Any other expansion would need a shell: such a line is not used.
    if (c == '$' || c == '`') return "";
    if (c == '\\' && !line.empty() &&
        (line.front() == '"' || line.front() == '$' || line.front() == '`' ||
         line.front() == '\\')) {
      path += line.front();
      line.remove_prefix(1);
      continue;
    }
    path += c;
  }
  skip_blanks();
  if (!closed || !(line.empty() || line.front() == '#' || line.front() == '\r')) return "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string XdgUserDirsFile(const char* config_home, const std::string& home) {
  // XDG base directories ignore a relative value.
  std::string dir = config_home != nullptr && config_home[0] == '/' ? config_home : home + "/.config";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/user-dirs.dirs";
}

std::string XdgDesktopFolder(std::string_view user_dirs_text, const std::string& home) {
  std::string found;
  while (!user_dirs_text.empty()) {
    const size_t end = user_dirs_text.find('\n');
    std::string value = DesktopLineValue(user_dirs_text.substr(0, end), home);
    if (!value.empty()) found = std::move(value);  // as the shell reads it: the last one counts
    if (end == std::string_view::npos) break;
    user_dirs_text.remove_prefix(end + 1);
  }
  return found.empty() ? home + "/Desktop" : found;
}

std::string DesktopEntryText(const std::string& target, const std::string& name) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + DesktopEntryString(name) + "\n";
  text += "Exec=" + DesktopEntryString(ExecArgument(target)) + "\n";
  const size_t slash = target.find_last_of('/');
  if (slash != std::string::npos)
    text += "Path=" + DesktopEntryString(target.substr(0, slash + 1)) + "\n";
  return text;
}

}  // namespace qv
