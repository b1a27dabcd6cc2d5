// Text in the character set a server names (Content-Type's charset=) to UTF-8. The names and
// the byte-order marks are read here; the multi-byte code pages go to the platform's converter
// (MultiByteToWideChar; iconv).
#pragma once

#include <string>
#include <string_view>

namespace qv {

// False when the charset is not one of those read here (UTF-8, UTF-16 LE/BE, GBK/GB2312/
// GB18030, Windows-1252, Latin-1, US-ASCII) or the bytes are not valid in it; `utf8` is then
// left empty. An empty name means UTF-8. A leading byte-order mark is dropped.
bool DecodeCharset(std::string_view bytes, std::string_view charset, std::string& utf8);

// Whether the bytes are UTF-8 in the strict sense: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

// Platform file (its own small library, which the ZIP reader links too): bytes in a Windows
// code page to UTF-8, strictly (invalid bytes or an unknown code page fail).
bool CodePageToUtf8(std::string_view bytes, unsigned code_page, std::string& utf8);

}  // namespace qv
