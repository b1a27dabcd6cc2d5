// Why an install or uninstall failed, as the command line's exit codes and the window tell
// them apart. Each message is the text the user sees.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"

namespace qv {

// The package was rejected: its digest is wrong or the archive is damaged.
class PackageRejectedError : public Exception {
 public:
  using Exception::Exception;
};

// The volume has not enough room for the package or the unpacked client.
class NoRoomError : public Exception {
 public:
  using Exception::Exception;
};

// Files or folders of the install could not be written, moved or removed.
class InstallFileError : public Exception {
 public:
  using Exception::Exception;
};

// The client is running, or another program holds one of its files. `Programs` names them
// where the system could tell.
class ClientInUseError : public Exception {
 public:
  ClientInUseError(std::string message, std::vector<std::string> programs = {})
      : Exception(std::move(message)), programs_(std::move(programs)) {}
  const std::vector<std::string>& Programs() const noexcept { return programs_; }

 private:
  std::vector<std::string> programs_;
};

// Another installer is working on the same folder.
class FolderBusyError : public Exception {
 public:
  using Exception::Exception;
};

// The Client folder holds something that is not this installer's client.
class NotClientFolderError : public Exception {
 public:
  using Exception::Exception;
};

// Another user may change the install folder or a folder above it, and this user cannot make
// it private: like a folder that is not the client's, it is left as it is for another choice.
class UnsafeFolderError : public NotClientFolderError {
 public:
  using NotClientFolderError::NotClientFolderError;
};

}  // namespace qv
