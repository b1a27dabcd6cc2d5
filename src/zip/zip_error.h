// Failures of reading or unpacking a ZIP archive.
#pragma once

#include "base/exceptions.h"

namespace qv {

// The message names the archive entry at fault where there is one.
class ZipError : public Exception {
 public:
  using Exception::Exception;
};

// The checks or the unpacking were stopped on request.
class ExtractStopped : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace qv
