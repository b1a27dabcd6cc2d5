// Resumable upload; lands in a later change.
#include "support/exceptions.h"
#include "transfer/file_transfer_client.h"

namespace qv {

bool TFileTransferClient::DoUploadFile(const std::string& /*SourceFileName*/,
                                       const std::string& /*Name*/, const std::string& /*MD5*/,
                                       std::string& /*ServerFileName*/) {
  FStartPosition = 0;
  throw Exception("UploadFile is not implemented yet");
}

}  // namespace qv
