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

}  // namespace qv
