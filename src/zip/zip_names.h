// Entry names: from the stored bytes to UTF-8, and from UTF-8 to the folders and file name
// below the target folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

bool IsValidUtf8(std::string_view text);
// The original IBM PC code page, the ZIP format's default for names.
std::string DecodeCp437(std::string_view bytes);

// The code page of unflagged names: the package's, fixed in the build (QV_ZIP_NAME_CODEPAGE),
// not the unpacking machine's.
#ifndef QV_ZIP_NAME_CODEPAGE
#define QV_ZIP_NAME_CODEPAGE 936
#endif
inline constexpr unsigned kPackageNameCodePage = QV_ZIP_NAME_CODEPAGE;

// A name not flagged as UTF-8: valid UTF-8 from systems other than DOS and Windows (their
// tools write it without the flag), else the package's code page, else code page 437.
std::string DecodeLegacyEntryName(std::string_view raw, uint8_t host);

// The UTF-8 name of an entry. `unicode_path` is the name from an Info-ZIP Unicode Path extra
// field whose check value matched, or empty.
std::string DecodeEntryName(std::string_view raw, uint16_t flags, uint8_t host,
                            std::string_view unicode_path);

// Whether names must also be safe as Windows file names.
#ifdef _WIN32
inline constexpr bool kWindowsNameRules = true;
#else
inline constexpr bool kWindowsNameRules = false;
#endif

// The folders and file name below the target that a decoded entry name stands for; "/" and
// "\" both separate. Empty for a name that denotes the target itself ("./"). Throws ZipError
// naming the entry for an absolute name, a drive, a way out through "..", and (with Windows
// rules) a name Windows would take as something other than a plain file.
std::vector<std::string> EntryPathParts(const std::string& name, bool windows_rules);

}  // namespace qv
