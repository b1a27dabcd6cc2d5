/*
 * Converts between UTF-8 and UTF-16, measures text in terminal columns, compares and edits short
 * texts, and masks the user part, query values and fragment of addresses. Conversion to UTF-16 and
 * width both walk the text through DecodeUtf8, which moves its index on at every call, so a bad
 * byte costs one replacement character and the walk goes on. Masking is layered: MaskAddressesIn
 * finds the addresses in a free text and passes each to MaskedAddress, which takes it apart from
 * left to right. The functions share no state.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace qv {

namespace {

// Decodes one code point; invalid sequences yield U+FFFD and consume one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  // Gives the six payload bits of the byte k places on, or -1 when the text ends before it or it
  // is not a continuation byte, so a cut sequence is never read past its end.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<uint8_t>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      const char32_t cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
      // Refuses overlong forms and surrogates. E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC and
      // passes; E0 80 80 gives 0 and falls through to the replacement.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        i += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      const char32_t cp = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  ++i;
  return 0xFFFD;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct CodeRange {
  char32_t first, last;
};

// Marks drawn over the character before them, and characters that take no room.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth: Hangul leading jamo, CJK radicals to CJK compatibility, the
// ideographs, Yi, Hangul syllables, compatibility ideographs, vertical and small forms,
// fullwidth forms, the pictographs terminals draw wide, and the supplementary ideographs.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], char32_t cp) {
  for (const CodeRange& r : ranges) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

size_t CodePointWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  // Must come before the wide test: U+302A to U+302D and U+3099 to U+309A lie inside wide ranges
  // too and would otherwise count two columns.
  if (InRanges(kZeroWidth, cp)) return 0;
  return InRanges(kWide, cp) ? 2 : 1;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) columns += CodePointWidth(DecodeUtf8(text, i));
  return columns;
}

std::string PadToWidth(std::string text, size_t columns) {
  const size_t width = DisplayWidth(text);
  // Counts columns, not bytes: the ideograph U+4E2D is three bytes but two columns, so padding it
  // to 5 adds three spaces.
  if (width < columns) text.append(columns - width, ' ');
  return text;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no UTF-8 sequence gives more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = DecodeUtf8(text, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves v = 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200
      // give 0xDE00.
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes of multi-byte characters fall outside both tests and must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsBlank(std::string_view text) {
  // Unsigned, so that bytes from 0x80 up count as text and not as negative values below the space.
  for (const unsigned char c : text)
    if (c > ' ') return false;
  return true;
}

std::string TrimBlanks(std::string_view text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Steps over the inserted text, so a `to` that contains `from` is not replaced again: "a" to
    // "aa" turns "aa" into "aaaa".
    pos += to.size();
  }
  return text;
}

namespace {

// Through a volatile pointer, so the compiler cannot drop stores to memory about to be freed.
template <typename String>
void Wipe(String& text) {
  volatile auto* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsSchemeChar(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the host part begins: after "scheme://", else at the start.
size_t AuthorityStart(std::string_view address) {
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos || sep == 0 || !IsAsciiLetter(address[0])) return 0;
  for (size_t i = 1; i < sep; ++i) {
    if (!IsSchemeChar(address[i])) return 0;
  }
  return sep + 3;
}

// The colon of a "host:port" whose port is not a number (npos when there is none): what a
// user part leaves behind when its password holds an unescaped "/", "?" or "#".
size_t BrokenPortColon(std::string_view authority) {
  size_t from = 0;
  // Colons inside an IPv6 literal are not port colons: in "[::1]:80" the search starts at the
  // closing bracket and finds the colon at 5, and the digits after it make the result npos.
  if (!authority.empty() && authority[0] == '[') {
    from = authority.find(']');
    if (from == std::string_view::npos) return std::string_view::npos;
  }
  const size_t colon = authority.find(':', from);
  if (colon == std::string_view::npos) return colon;
  return authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos
             ? std::string_view::npos
             : colon;
}

// Keeps names, separators and empty members and hides the rest: "a=1&token&b=" becomes
// "a=***&***&b=". Only the first "=" splits a member, so the value in "k=a=b" is hidden whole.
void AppendMaskedQuery(std::string& out, std::string_view query) {
  for (size_t begin = 0;;) {
    size_t end = query.find('&', begin);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view member = query.substr(begin, end - begin);
    const size_t eq = member.find('=');
    if (eq == std::string_view::npos) {
      if (!member.empty()) out += "***";
    } else {
      out.append(member.substr(0, eq + 1));
      if (eq + 1 < member.size()) out += "***";
    }
    if (end == query.size()) break;
    out += '&';
    begin = end + 1;
  }
}

bool EndsAddress(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`' || c == 0x7F;
}

}  // namespace

void WipeText(std::string& text) { Wipe(text); }
void WipeText(std::wstring& text) { Wipe(text); }

bool IsWebAddress(std::string_view address) {
  std::string_view rest;
  auto starts = [&](std::string_view scheme) {
    if (!SameTextAscii(address.substr(0, scheme.size()), scheme)) return false;
    rest = address.substr(scheme.size());
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  if (rest.empty() || rest[0] == '/' || rest[0] == '@' || rest[0] == ':') return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

std::string MaskedAddress(std::string_view address) {
  constexpr size_t npos = std::string_view::npos;
  const size_t start = AuthorityStart(address);
  std::string out(address.substr(0, start));
  std::string_view rest = address.substr(start);
  size_t authority_end = rest.find_first_of("/?#");
  if (authority_end == npos) authority_end = rest.size();
  // The last "@" ends the user part, so a password with an "@" in it is hidden whole: "u:p@q@h"
  // becomes "***@h".
  const size_t at = rest.substr(0, authority_end).rfind('@');
  if (at != npos) {
    out += "***@";
    rest = rest.substr(at + 1);
  } else if (const size_t colon = BrokenPortColon(rest.substr(0, authority_end)); colon != npos) {
    // A password cut short by its own "/", "?" or "#": up to the host's "@" it is all the
    // user part, and without one the part after the colon is hidden.
    const size_t host_at = rest.rfind('@');
    if (host_at != npos) {
      out += "***@";
      rest = rest.substr(host_at + 1);
    } else {
      out.append(rest.substr(0, colon + 1));
      out += "***";
      rest = rest.substr(authority_end);
    }
  }
  const size_t mark = rest.find_first_of("?#");
  out.append(rest.substr(0, mark));
  if (mark == npos) return out;
  std::string_view fragment;
  // A "#" that comes first makes any later "?" part of the fragment, so a query is read only when
  // the "?" leads.
  if (rest[mark] == '?') {
    const size_t hash = rest.find('#', mark);
    out += '?';
    AppendMaskedQuery(out, rest.substr(mark + 1, hash == npos ? npos : hash - mark - 1));
    if (hash != npos) fragment = rest.substr(hash);
  } else {
    fragment = rest.substr(mark);
  }
  if (!fragment.empty()) out += fragment.size() > 1 ? "#***" : "#";
  return out;
}

std::string MaskAddressesIn(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (size_t sep; (sep = text.find("://", pos)) != std::string_view::npos;) {
    size_t begin = sep;
    while (begin > pos && IsSchemeChar(text[begin - 1])) --begin;
    while (begin < sep && !IsAsciiLetter(text[begin])) ++begin;
    if (begin == sep) {  // no scheme in front: not an address
      out.append(text.substr(pos, sep + 3 - pos));
      pos = sep + 3;
      continue;
    }
    size_t end = sep + 3;
    while (end < text.size() && !EndsAddress(text[end])) ++end;
    while (end > sep + 3 && std::strchr(".,:;!)]}", text[end - 1]) != nullptr) --end;
    out.append(text.substr(pos, begin - pos));
    out += MaskedAddress(text.substr(begin, end - begin));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace qv
