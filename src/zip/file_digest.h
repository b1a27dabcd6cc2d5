// The SHA-256 digest of a file, read in large pieces through the system's crypto library.
#pragma once

#include <functional>
#include <string>

#include "base/exceptions.h"

namespace qv {

// A file whose digest could not be taken; the message names the file.
class DigestError : public Exception {
 public:
  using Exception::Exception;
};

// Lowercase hexadecimal SHA-256 of the file's contents. Throws DigestError.
std::string FileSha256Hex(const std::string& path);

class ZipSource;
// The same for a file already open; `name` is for the message. Throws ExtractStopped
// (zip_error.h) when `stop_requested` says so meanwhile: a package can take seconds.
std::string SourceSha256Hex(ZipSource& file, const std::string& name,
                            const std::function<bool()>& stop_requested = {});
// Whether `hex` is 64 hexadecimal digits equal to `expected_hex`, either letter case.
bool SameSha256Hex(const std::string& hex, const std::string& expected_hex);

// Whether the file's SHA-256 equals `expected_hex`, whose letters may be of either case.
// An expected value that is not 64 hexadecimal digits matches no file. Throws DigestError
// when the file cannot be read.
bool FileMatchesSha256(const std::string& path, const std::string& expected_hex);

}  // namespace qv
