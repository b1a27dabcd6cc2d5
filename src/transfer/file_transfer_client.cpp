#include "transfer/file_transfer_client.h"

#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "qv/build_config.h"

namespace qv {

namespace {
// "#" and "%" would end or bend the URL; the file server maps these spellings back.
std::string EscapeName(const std::string& text) {
  return ReplaceAll(ReplaceAll(text, "#", "~@~"), "%", "~^~");
}
}  // namespace

FileTransferClient::FileTransferClient(std::unique_ptr<HttpTransport> ATransport)
    : FHTTPClient(std::make_unique<HttpClient>(std::move(ATransport))) {
  FHTTPClient->OnReceiveData = [this](void* Sender, int64_t AContentLength, int64_t AReadCount,
                                      bool& AAbort) {
    DoReceiveData(Sender, AContentLength, AReadCount, AAbort);
  };
  FHTTPClient->SetCustomHeader("Cache-Control", "no-cache");
  FHTTPClient->Settings().UserAgent = "derUR URI Client/1.0";
  FBaseURL = "http://localhost:9981";
  FCancelDownload = false;
  OnDownloadProgress = nullptr;
  OnUploadProgress = nullptr;
  FEndPosition = -1;
  FStartPosition = -1;
  FContentLength = -1;
  FLastReadCount = 0;
  FTimeCurrent = 0;
}

FileTransferClient::~FileTransferClient() {
  std::unique_ptr<HttpClient> client = std::move(FHTTPClient);
  client.reset();
}

std::string FileTransferClient::GetCustomHeaderValue(const std::string& AName) const {
  return FHTTPClient->CustomHeader(AName);
}

void FileTransferClient::SetCustomHeaderValue(const std::string& AName,
                                               const std::string& Value) {
  FHTTPClient->SetCustomHeader(AName, Value);
}

bool FileTransferClient::IsResponseOK(const HttpResponse& AResponse) {
  // A 3xx that reaches us was not followed (redirects off, limit reached, 304): its body and
  // length are not the file's.
  return AResponse.StatusCode() >= 200 && AResponse.StatusCode() <= 299;
}

std::unique_ptr<Stream> FileTransferClient::GetStream(const std::string& AURL) {
  auto stream = std::make_unique<MemoryStream>();
  FHTTPClient->Get(AURL, stream.get());
  return stream;
}

std::string FileTransferClient::GetString(const std::string& AURL) {
  return FHTTPClient->Get(AURL)->ContentAsString();
}

std::string FileTransferClient::GetFileNameFromURL(const std::string& AURL) {
  std::string result = AURL;
  size_t slash = result.rfind('/');
  if (slash != std::string::npos) result = result.substr(slash + 1);
  size_t question = result.rfind('?');
  if (question != std::string::npos && question > 0) result.resize(question);
  return result;
}

void FileTransferClient::DoOnRequestCompleted(void* Sender, bool AResponse) {
  if (OnRequestCompleted) {
    Synchronize([&] { OnRequestCompleted(Sender, AResponse); });
  }
}

void FileTransferClient::DoOnRequestError(void* Sender, const std::string& AError) {
  if (OnRequestError) {
    Synchronize([&] { OnRequestError(Sender, AError); });
  } else {
    throw HttpClientError(AError);
  }
}

bool FileTransferClient::DownloadFile(const std::string& AURL, const std::string& DestFileName,
                                       bool Redirect) {
  bool result = false;
  try {
    std::string url = EscapeName(AURL);
    if (Redirect) url += std::string("?") + build::kServerToken + "-DL";
    result = DoDownloadFile(url, DestFileName);
    DoOnRequestCompleted(this, result);
  } catch (const Exception& e) {
    DoOnRequestError(this, e.Message());
  }
  return result;
}

bool FileTransferClient::UploadFile(const std::string& SourceFileName,
                                     const std::string& DestFileName,
                                     std::string& ServerFileName, const std::string& MD5) {
  bool result = false;
  try {
    result = DoUploadFile(SourceFileName, EscapeName(DestFileName), MD5, ServerFileName);
    DoOnRequestCompleted(this, result);
  } catch (const Exception& e) {
    DoOnRequestError(this, e.Message());
  }
  return result;
}

}  // namespace qv
