/*
 * Turns the stored bytes of an entry name into UTF-8 and then into path parts that stay below the
 * target folder. DecodeEntryName picks the encoding from the flags, the Unicode Path field and the
 * host system, and leaves unflagged non-ASCII names to DecodeLegacyEntryName. EntryPathParts works
 * on the decoded name and throws ZipError rather than altering a name it cannot accept. The
 * functions share no mutable state.
 */
#include "zip/zip_names.h"

#include "os/charset.h"
#include "zip/zip_error.h"

namespace qv {

namespace {

// Handles code points up to 0xFFFF only, which is enough for the table below. U+00E9 gives C3 A9:
// 0xE9 >> 6 is 3, and the low six bits are 0x29.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Touches ASCII letters only, so the result does not depend on the locale.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// `upper` must already be in upper case, since only `text` is folded.
bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiUpper(text[i]) != upper[i]) return false;
  return true;
}

// Names Windows opens as devices whatever folder or extension they come with.
bool IsWindowsDeviceName(std::string_view part) {
  // Cuts at the first dot, so "con.tar.gz" is tested as "con"; trailing spaces go next, so "NUL
  // .txt" is caught too.
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::string_view kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                                                "CLOCK$"};
  for (std::string_view name : kNames)
    if (EqualsUpper(base, name)) return true;
  if (base.size() >= 4 && (EqualsUpper(base.substr(0, 3), "COM") || EqualsUpper(base.substr(0, 3), "LPT"))) {
    std::string_view rest = base.substr(3);
    // Exactly one digit counts: "COM1" is a device, "COM10" is an ordinary name.
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    // Superscript one, two and three count as digits there.
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

[[noreturn]] void Refuse(const std::string& name, const char* reason) {
  throw ZipError("解压“" + name + "”失败：" + reason);
}

}  // namespace

// Strict check: besides stray or missing continuation bytes it refuses overlong forms, surrogates
// and values above 0x10FFFF. An empty text is valid.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 80 decodes to 0, ED A0 80 to 0xD800 and
    // F4 90 80 80 to 0x110000, and each is refused here.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Cannot fail, as each byte has a mapping, which makes it fit as the last resort for names nothing
// else decodes.
std::string DecodeCp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) AppendUtf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  return out;
}

namespace {
bool MadeOnDosOrWindows(uint8_t host) {
  return host == 0 /* FAT */ || host == 6 /* HPFS */ || host == 11 /* NTFS */ || host == 14 /* VFAT */;
}
}  // namespace

// The order matters because the same bytes can be valid in several encodings. UTF-8 is tried first
// only for hosts outside the DOS and Windows group; for that group the package's code page goes
// first and UTF-8 is the second guess.
std::string DecodeLegacyEntryName(std::string_view raw, uint8_t host) {
  if (!MadeOnDosOrWindows(host) && IsValidUtf8(raw)) return std::string(raw);
  std::string out;
  if (CodePageToUtf8(raw, kPackageNameCodePage, out) && IsValidUtf8(out)) return out;
  if (IsValidUtf8(raw)) return std::string(raw);
  return DecodeCp437(raw);
}

std::string DecodeEntryName(std::string_view raw, uint16_t flags, uint8_t host,
                            std::string_view unicode_path) {
  // The flag is believed only if the bytes bear it out; a flagged name that is not valid UTF-8
  // goes on to the later rules.
  if ((flags & 0x0800) != 0 && IsValidUtf8(raw)) return std::string(raw);
  if (!unicode_path.empty() && IsValidUtf8(unicode_path)) return std::string(unicode_path);
  if (IsAscii(raw)) return std::string(raw);
  return DecodeLegacyEntryName(raw, host);
}

// Resolves "." and ".." on the text alone, without looking at the disk. "a/../b" gives {"b"},
// while "a/../../b" is refused because the second ".." finds no part left to remove.
std::vector<std::string> EntryPathParts(const std::string& name, bool windows_rules) {
  if (name.find('\0') != std::string::npos) Refuse(name, "名称含有空字符");
  if (name.empty()) Refuse(name, "名称为空");
  if (name[0] == '/' || name[0] == '\\') Refuse(name, "名称是绝对路径");
  // Applies whatever `windows_rules` says, so "C:x" is refused on other systems as well.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    Refuse(name, "名称含有盘符");
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes name.size(), so a trailing separator yields one last empty part, which is
  // skipped: "dir/" gives {"dir"}.
  while (start <= name.size()) {
    size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = name.size();
    std::string part = name.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) Refuse(name, "名称经由“..”指向目标文件夹之外");
      parts.pop_back();
      continue;
    }
    // Checked before the part is stored, so a forbidden part fails the name even if a later ".."
    // would have removed it.
    if (windows_rules) {
      for (unsigned char c : part) {
        if (c == ':') Refuse(name, "名称含有冒号（Windows 会写入备用数据流）");
        if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
          Refuse(name, "名称含有 Windows 文件名不允许的字符");
      }
      if (part.back() == '.' || part.back() == ' ') Refuse(name, "名称以点或空格结尾，Windows 无法照原样保存");
      if (IsWindowsDeviceName(part)) Refuse(name, "名称是 Windows 的设备名");
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace qv
