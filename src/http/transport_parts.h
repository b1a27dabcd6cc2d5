// Pieces both transports need in the same form, so the two builds read a response alike.
#pragma once

#include <string>

#include "http/http.h"

namespace qv {

// "Name: value" (the value without leading blanks); false for a line without a colon.
bool ParseHeaderLine(const std::string& line, HttpHeader& header);

// The header lines of a block that starts with a status line, each ended by CRLF.
HttpHeaders ParseHeaderBlock(const std::string& block);

}  // namespace qv
