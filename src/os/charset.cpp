/*
 * Turns text in a named character set into UTF-8, or fails with an empty result. DecodeCharset
 * lowercases the name and picks one route: UTF-8 is checked by IsUtf8 and copied, UTF-16 is
 * rebuilt into units and checked for pairing, Latin-1 is expanded by hand, and the remaining known
 * names become a code page number for CodePageToUtf8. Nothing is kept between calls.
 */
#include "os/charset.h"

#include <cctype>

#include "base/text.h"

namespace qv {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 0x7F may be, hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Writes `utf8` only after the whole input has passed, so a failure leaves the caller's cleared
// string empty. An odd byte count fails.
bool Utf16ToUtf8Bytes(std::string_view bytes, bool big_endian, std::string& utf8) {
  if (bytes.size() % 2 != 0) return false;
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(bytes[2 * i]);
    unsigned char b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  // Lone surrogates would come out as replacement characters: the text is not UTF-16.
  for (size_t i = 0; i < units.size(); ++i) {
    // A high half must be followed by a low half, and the pair is skipped together: D83D DE00
    // passes, DE00 alone fails.
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  utf8 = Utf16ToUtf8(units);
  return true;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xE4 >> 4 is 14, so three bytes. A continuation
    // byte or 0xF8 and above gives 0 and is refused.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects values that a shorter form could hold: C0 AF decodes to 0x2F, below 0x80. ED A0 80
    // gives 0xD800, a surrogate.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// `bytes` must not view `utf8`, which is cleared before they are read.
bool DecodeCharset(std::string_view bytes, std::string_view charset, std::string& utf8) {
  utf8.clear();
  std::string name = Lower(charset);
  if (name.empty() || name == "utf-8" || name == "utf8") {
    if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!IsUtf8(bytes)) return false;
    utf8.assign(bytes);
    return true;
  }
  if (name == "utf-16" || name == "utf-16le" || name == "utf-16be") {
    bool big = name == "utf-16be";
    // A mark counts only when the name does not contradict it; under "utf-16le", a leading FE FF
    // stays in the text as an ordinary unit.
    if (StartsWith(bytes, "\xFF\xFE") && name != "utf-16be") {
      big = false;
      bytes.remove_prefix(2);
    } else if (StartsWith(bytes, "\xFE\xFF") && name != "utf-16le") {
      big = true;
      bytes.remove_prefix(2);
    } else if (name == "utf-16") {
      // No mark: the order in which an ASCII first character leaves its zero byte, else
      // big-endian as RFC 2781 says.
      big = !(bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0');
    }
    return Utf16ToUtf8Bytes(bytes, big, utf8);
  }
  if (name == "iso-8859-1" || name == "latin1" || name == "latin-1" || name == "iso8859-1" ||
      name == "us-ascii" || name == "ascii") {
    // Each byte is its own code point, so this cannot fail: 0xE9 becomes C3 A9.
    for (unsigned char c : bytes) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return true;
  }
  unsigned code_page = 0;
  if (name == "gbk" || name == "gb2312" || name == "x-gbk" || name == "cp936" ||
      name == "windows-936") {
    code_page = 936;  // GB2312 text is GBK text; servers label GBK as GB2312 too
  } else if (name == "gb18030") {
    code_page = 54936;
  } else if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252") {
    code_page = 1252;
  }
  if (code_page == 0) return false;
  if (CodePageToUtf8(bytes, code_page, utf8)) return true;
  // A system without GB18030 (wine) still reads its two-byte part, which is GBK.
  if (code_page == 54936 && CodePageToUtf8(bytes, 936, utf8)) return true;
  // A failed conversion may have left something in `utf8`; clearing keeps the promise of an empty
  // result.
  utf8.clear();
  return false;
}

}  // namespace qv
