// The partial file of a download and the file it was started from: the server's length and
// validators, kept in a small file beside it, so that a resume (in this run or a later one,
// from this address or a mirror) continues only the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/http.h"

namespace qv {

// One version of a file on a server, as a response announced it.
struct FileVersion {
  int64_t length = -1;        // the whole file's; -1 when not announced
  std::string etag;           // as sent, "W/" included; empty when none
  std::string last_modified;  // as sent
  std::string date;           // the response's Date, which tells whether Last-Modified is strong

  // What If-Range may carry (RFC 9110 13.1.5): a strong ETag; without any ETag, a
  // Last-Modified at least one second before the response's Date; otherwise nothing.
  std::string IfRangeValue() const;
};

// The version a response announces: the length of the whole file (a 206's from its
// Content-Range) and its validators.
FileVersion VersionOf(const HttpResponse& response);

// Whether two announcements can be the same file: the same known length and, where both have
// one, the same ETag (compared weakly, as RFC 9110 8.8.3.2 does), else the same Last-Modified.
bool SameFileVersion(const FileVersion& a, const FileVersion& b);

// The file beside "NAME.parts" that keeps its version.
std::string VersionFileName(const std::string& parts_name);

// The version a partial file was started from. nullopt when none is kept beside it (a
// partial file from before versions were kept); one that matches nothing (length -1) when
// the file is there but unreadable or not ours.
std::optional<FileVersion> ReadPartialVersion(const std::string& parts_name);

// Keeps the version beside the partial file, flushed to the disk before the first byte of
// the file is stored. Raises InOutError.
void WritePartialVersion(const std::string& parts_name, const FileVersion& version);

// Removes a partial file and its version; false when the partial file stays.
bool DiscardPartialFile(const std::string& parts_name);

}  // namespace qv
