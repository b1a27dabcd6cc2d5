// Unpacks a ZIP archive into a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "zip/zip_error.h"
#include "zip/zip_reader.h"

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

// One entry as unpacking writes it.
struct ZipItem {
  const ZipEntry* entry;
  std::vector<std::string> parts;  // its folders and name below the target (EntryPathParts)
  bool folder;
};

// An archive whose central directory was read and checked once: what the checks passed is
// what ExtractZip writes and what callers list, whatever the file holds by then. Keeps a
// reference to `archive`.
class CheckedZip {
 public:
  // Every check ExtractZip makes before it writes (end records, central directory, layout,
  // names, methods, encryption); damaged entry data is found only by unpacking. Throws
  // ZipError as ExtractZip does, ExtractStopped when `stop_requested` says so meanwhile.
  explicit CheckedZip(ZipSource& archive, const std::function<bool()>& stop_requested = {});
  CheckedZip(const CheckedZip&) = delete;
  CheckedZip& operator=(const CheckedZip&) = delete;

  const ZipSummary& Summary() const { return summary_; }
  // What unpacking writes, in the archive's order ("./" alone writes nothing).
  const std::vector<ZipItem>& Items() const { return items_; }
  const ZipReader& Reader() const { return reader_; }
  // Whether two entries name the same file on this system (the later one wins).
  bool SameFileTwice() const { return same_file_twice_; }

 private:
  ZipReader reader_;
  std::vector<ZipItem> items_;
  bool same_file_twice_ = false;
  ZipSummary summary_;
};

// Unpacking that reports and can be stopped.
struct ExtractControl {
  // Bytes of finished entries so far; called from the unpacking threads, one at a time.
  std::function<void(int64_t written)> on_written;
  // Asked before each entry; true ends the unpacking with ExtractStopped.
  std::function<bool()> stop_requested;
};
void ExtractZip(const CheckedZip& archive, const std::string& target_folder,
                const ExtractControl& control = {});

}  // namespace qv
