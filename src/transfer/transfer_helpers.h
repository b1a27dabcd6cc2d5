// Small stateless helpers of the transfer component.
#pragma once

#include <cstdint>
#include <string>

#include "os/file.h"

namespace qv {

// MD5 of the text's UTF-8 bytes, 32 lowercase hex digits.
std::string MD5OfText(const std::string& text);

// One value of a URL query: A-Z a-z 0-9 and ! $ ' ( ) * - . @ _ stay, space becomes "+",
// everything else is percent-encoded from its UTF-8 bytes.
std::string URLEncode(const std::string& text);

// The size of a file from its attributes; raises InOutError with the system's text.
int64_t FileSizeOf(const std::string& fileName);

// The path itself if no file of that name exists, else the first free "stem(n).ext".
std::string NextFreeFileName(const std::string& fileName);

}  // namespace qv
