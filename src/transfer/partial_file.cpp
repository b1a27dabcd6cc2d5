/*
 * Ties a partly downloaded file to the server's version of it. An HTTP response is reduced to a
 * FileVersion, which is written as a small text record beside the parts, read back for a resume
 * and compared with a newer announcement. Reading keeps two cases apart: nullopt means there is no
 * record, while a damaged record gives length -1, which SameFileVersion matches with nothing.
 */
#include "transfer/partial_file.h"

#include <vector>

#include "base/exceptions.h"
#include "os/file.h"
#include "os/folder_swap.h"

namespace qv {

namespace {

constexpr const char* kHeader = "qv-partial 1";
constexpr size_t kLimit = 64 * 1024;

// Drops the weak mark, so W/"a1" and "a1" compare equal. The result views the argument's memory
// and must not outlive it.
std::string_view Opaque(std::string_view etag) {
  return etag.starts_with("W/") ? etag.substr(2) : etag;
}

// Only printable text goes back into a request header.
bool Printable(const std::string& value) {
  // The bytes are taken as unsigned: as negative chars, the UTF-8 bytes from 0x80 up would fail
  // the test below.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string FileVersion::IfRangeValue() const {
  if (!etag.empty()) return etag.starts_with("W/") ? std::string() : etag;
  int64_t modified = 0, at = 0;
  // Modified at 12:00:00 with a Date of 12:00:01 gives 1 and qualifies. Equal times give 0 and do
  // not, as the file could change again within that second.
  if (!last_modified.empty() && ParseHttpDate(last_modified, modified) &&
      ParseHttpDate(date, at) && at - modified >= 1) {
    return last_modified;
  }
  return {};
}

FileVersion VersionOf(const HttpResponse& response) {
  FileVersion version;
  version.length = response.ContentLength();
  // A 206's Content-Length counts just the part sent: for "bytes 100-199/1000" the length kept is
  // 1000, not 100.
  if (response.StatusCode() == 206) {
    int64_t first, last, total;
    version.length =
        ParseContentRange(response.HeaderValue("Content-Range"), first, last, total) ? total : -1;
  }
  version.etag = response.HeaderValue("ETag");
  version.last_modified = response.HeaderValue("Last-Modified");
  version.date = response.HeaderValue("Date");
  return version;
}

bool SameFileVersion(const FileVersion& a, const FileVersion& b) {
  if (a.length <= 0 || a.length != b.length) return false;
  if (!a.etag.empty() && !b.etag.empty()) return Opaque(a.etag) == Opaque(b.etag);
  if (!a.last_modified.empty() && !b.last_modified.empty()) {
    return a.last_modified == b.last_modified;
  }
  // No validator is shared, for example an ETag on one side and only a Last-Modified on the other,
  // so the equal lengths decide.
  return true;
}

std::string VersionFileName(const std::string& parts_name) { return parts_name + ".validator"; }

std::optional<FileVersion> ReadPartialVersion(const std::string& parts_name) {
  const std::string path = VersionFileName(parts_name);
  if (!FileExists(path)) return std::nullopt;
  std::string text;
  if (!ReadSmallFile(path, text, kLimit)) return FileVersion{};
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return FileVersion{};  // cut short
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  if (lines.empty() || lines[0] != kHeader) return FileVersion{};
  FileVersion version;
  bool has_length = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (!Printable(value)) return FileVersion{};
    if (key == "length") {
      // Eighteen digits stay below the int64_t maximum of about 9.2e18, so stoll cannot overflow.
      // A minus sign is refused too.
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return FileVersion{};
      }
      version.length = std::stoll(value);
      has_length = true;
    } else if (key == "etag") {
      version.etag = value;
    } else if (key == "last-modified") {
      version.last_modified = value;
    } else if (key == "date") {
      version.date = value;
    }
  }
  if (!has_length) return FileVersion{};
  return version;
}

void WritePartialVersion(const std::string& parts_name, const FileVersion& version) {
  // An unknown length is written as -1, which the reader refuses, so it comes back as -1 again.
  std::string text = std::string(kHeader) + "\nlength " + std::to_string(version.length) + "\n";
  // A server's value with a line break in it could not be read back as it was.
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty() && Printable(value)) text += std::string(key) + " " + value + "\n";
  };
  add("etag", version.etag);
  add("last-modified", version.last_modified);
  add("date", version.date);
  const std::string path = VersionFileName(parts_name);
  if (!WriteFileDurably(path, text)) {
    // Taken before the message is built, since other calls could replace the error code.
    const uint32_t code = LastOSError();
    throw InOutError(path + ": " + SysErrorMessage(code));
  }
}

bool DiscardPartialFile(const std::string& parts_name) {
  const bool gone = !FileExists(parts_name) || DeleteFileAt(parts_name);
  const std::string version = VersionFileName(parts_name);
  if (FileExists(version)) DeleteFileAt(version);
  return gone;
}

}  // namespace qv
