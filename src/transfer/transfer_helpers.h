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

// A file name as it may stand in a download or probe URL: "#" would end the URL and "%"
// would start an escape, so they go as "~@~" and "~^~", which the file server maps back.
std::string EscapeFileName(const std::string& name);

// The size of a file from its attributes; raises InOutError with the system's text.
int64_t FileSizeOf(const std::string& file_name);

// The path itself if no file of that name exists, else the first free "stem(n).ext".
std::string NextFreeFileName(const std::string& file_name);

}  // namespace qv
