// Failures of reading or unpacking a ZIP archive.
#pragma once

#include "support/exceptions.h"

namespace qv {

// The message names the archive entry at fault where there is one.
class EZipError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace qv
