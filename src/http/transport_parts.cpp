/*
 * Splits a response's raw header block into name and value pairs: ParseHeaderBlock walks the lines
 * and hands each to ParseHeaderLine, leaving out those it rejects.
 */
#include "http/transport_parts.h"

namespace qv {

bool ParseHeaderLine(const std::string& line, HttpHeader& header) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::string value = line.substr(colon + 1);
  size_t b = value.find_first_not_of(" \t");
  header.name = line.substr(0, colon);
  // A value of blanks alone has no first non-blank, so it becomes empty; substr would throw on
  // npos.
  header.value = b == std::string::npos ? std::string() : value.substr(b);
  return true;
}

HttpHeaders ParseHeaderBlock(const std::string& block) {
  HttpHeaders headers;
  size_t pos = block.find("\r\n");  // skip the status line
  while (pos != std::string::npos && pos + 2 < block.size()) {
    size_t end = block.find("\r\n", pos + 2);
    std::string line =
        block.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
    pos = end;
    HttpHeader header;
    if (ParseHeaderLine(line, header)) headers.push_back(std::move(header));
  }
  return headers;
}

}  // namespace qv
