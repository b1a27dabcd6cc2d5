/*
 * Turns names and text into forms that fit a URL query, a URL path or a free place on the disk.
 * The functions share no state and can be called in any order; only the file size and free name
 * lookups touch the file system.
 */
#include "transfer/transfer_helpers.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "os/crypto.h"
#include "os/file.h"

namespace qv {

std::string MD5OfText(const std::string& text) {
  Hasher md5(DigestKind::MD5);
  md5.Update(text.data(), text.size());
  return HexLower(md5.Final());
}

namespace {

bool KeptAsIs(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '@':
    case '_':
      return true;
    default:
      return false;
  }
}

// Writes the high half of the byte first: 0xE9 gives 14 and 9, so "%E9".
void AppendPercent(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

std::string URLEncode(const std::string& text) {
  // The rules are per UTF-16 unit; a surrogate pair is encoded as the UTF-8 of its whole
  // character, which is what a server decoding the query expects.
  const std::u16string units = Utf8ToUtf16(text);
  std::string out;
  // Each UTF-8 byte of well-formed text grows to at most three characters, so this room is enough.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (KeptAsIs(c)) {
      out += static_cast<char>(c);
    } else if (c == u' ') {
      // A literal "+" is not among the kept characters and goes out as "%2B", so the two stay
      // distinct.
      out += '+';
    } else if (c < 0x80) {
      AppendPercent(out, static_cast<unsigned char>(c));
    } else {
      size_t n = 1;
      // U+1F600 is the pair D83D DE00: n becomes 2, the pair goes out as "%F0%9F%98%80", and i
      // skips its second half. A lone half is converted on its own.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF)
        n = 2;
      for (unsigned char b : Utf16ToUtf8(units.substr(i, n))) AppendPercent(out, b);
      i += n - 1;
    }
  }
  return out;
}

std::string EscapeFileName(const std::string& name) {
  // Neither replacement contains "#" or "%", so the second pass leaves the first one's output
  // alone.
  return ReplaceAll(ReplaceAll(name, "#", "~@~"), "%", "~^~");
}

int64_t FileSizeOf(const std::string& file_name) {
  int64_t size = 0;
  if (!QueryFileSize(file_name, size)) {
    throw InOutError(SysErrorMessage(LastOSError()));
  }
  return size;
}

std::string NextFreeFileName(const std::string& file_name) {
  if (!FileExists(file_name)) return file_name;
  const std::string folder = ExtractFilePath(file_name);
  const std::string name = ExtractFileName(file_name);
  // Only the last dot splits the name: "a.tar.gz" becomes "a.tar(1).gz", and ".profile" has an
  // empty stem and becomes "(1).profile".
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (uint64_t n = 1;; ++n) {
    std::string candidate = folder + stem + "(" + std::to_string(n) + ")" + ext;
    if (!FileExists(candidate)) return candidate;
  }
}

}  // namespace qv
