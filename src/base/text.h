// Text is UTF-8 inside the program; UTF-16 only at Windows calls and where a rule is defined
// on UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

namespace qv {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Case-insensitive comparison of ASCII letters only.
bool SameTextAscii(std::string_view a, std::string_view b);

// Empty, or nothing but blanks and control characters (every byte up to the space).
bool IsBlank(std::string_view text);

// `text` without the spaces and tabs at either end.
std::string TrimBlanks(std::string_view text);

// Replaces every occurrence of `from` with `to`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// True for an absolute http:// or https:// address with a host and no blanks or control
// characters. Only such addresses are handed to the shell, so a build setting or a later
// caller can never make it run a program or open a local file instead; mirrors and other
// addresses from outside are held to the same.
bool IsWebAddress(std::string_view address);

// Overwrites a secret's bytes before the string lets them go, so a password typed once does
// not linger in freed memory; the string is left empty.
void WipeText(std::string& text);
void WipeText(std::wstring& text);

// An address as a log may show it: the user part ("user:password@") becomes "***@", each
// query value "***" (a member without "=", such as a bare token, wholly), a fragment "#***";
// scheme, host, port and path stay. Without "scheme://" the text is read from its host on,
// as proxy settings are written ("user:pw@proxy:3128"). Text without those parts is returned
// as it is, and masking twice changes nothing.
std::string MaskedAddress(std::string_view address);

// Every "scheme://" address in a free text (an error message, a log line), masked as above.
// An address runs to the next blank or quote; a trailing full stop, comma, colon, semicolon
// or closing bracket is taken as the sentence's.
std::string MaskAddressesIn(std::string_view text);

// The columns `text` takes on a terminal: East Asian wide and fullwidth characters two,
// combining marks, zero-width characters and controls none, everything else one. Invalid
// UTF-8 counts a column per bad byte, as a terminal shows a replacement for it.
size_t DisplayWidth(std::string_view text);

// `text` with spaces added until it takes `columns`; unchanged when already as wide or wider.
std::string PadToWidth(std::string text, size_t columns);

}  // namespace qv
