// Unpacks a ZIP archive into a folder.
#pragma once

#include <cstdint>
#include <string>

#include "zip/zip_error.h"

namespace qv {

// What unpacking an archive would write.
struct ZipSummary {
  // The sum of the entries' unpacked sizes, as their headers declare them (an entry named
  // twice counts twice, so this never falls short); capped at the largest int64_t.
  int64_t unpacked_bytes = 0;
  int64_t entry_count = 0;  // entries in the central directory, folders included
};

// Runs every check ExtractZipFile makes before it writes (end records, central directory,
// layout, names, methods, encryption) and writes nothing. Damaged entry data is found only
// by unpacking. Throws ZipError as ExtractZipFile does.
ZipSummary InspectZipFile(const std::string& archive);

// Writes every entry of the archive below `target_folder` (made where missing), replacing files
// that exist. The whole central directory is checked first: an entry whose name would lead
// out of the target or could not be a plain file there, an encrypted entry or an
// unsupported method fails the call before anything is written. Damaged data fails it while
// unpacking; the file of that entry is then removed. Entries stored as Unix symbolic links
// become plain files holding the link's text: no link is ever made or followed.
// Throws ZipError, whose message names the entry at fault.
void ExtractZipFile(const std::string& archive, const std::string& target_folder);

}  // namespace qv
