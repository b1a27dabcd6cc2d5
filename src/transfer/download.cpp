// Resumable download: probe, ".parts" file, ranged request, progress, size check, rename.
#include "base/exceptions.h"
#include "base/text.h"
#include "os/file.h"
#include "os/tick.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_helpers.h"

namespace qv {

namespace {

[[noreturn]] void RaiseLastOSError() {
  uint32_t code = LastOSError();
  throw InOutError(SysErrorMessage(code));
}

}  // namespace

std::unique_ptr<FileStream> FileTransferClient::OpenPartsFile(const std::string& AFileName) {
  // The lock comes before any truncation: a partial file that another download holds must
  // keep its bytes, and must not be deleted from under it.
  std::unique_ptr<FileStream> stream;
  try {
    stream = FileExists(AFileName)
                 ? std::make_unique<FileStream>(AFileName, fmOpenReadWrite | fmShareExclusive)
                 : std::make_unique<FileStream>(AFileName, fmCreate);
  } catch (const Exception&) {
    // The stream's message has used the error code up; a second try tells whether the file
    // is held by someone else.
    OSFile probe;
    if (!probe.Open(AFileName, fmOpenReadWrite, fmShareExclusive, false) &&
        IsFileInUseError(LastOSError())) {
      throw InOutError("Another download is using the partial file " + AFileName);
    }
    throw;
  }
  if (!FAcceptRanges || stream->Size() > FContentLength) stream->SetSize(0);
  stream->Seek(0, SeekOrigin::End);
  return stream;
}

bool FileTransferClient::DoDownloadFile(const std::string& AURL, std::string Dest) {
  bool result = false;
  FEndPosition = -1;
  FStartPosition = -1;
  FLastReadCount = 0;
  FCancelDownload = false;
  FTimeStart = TickCount();
  FTimeCurrent = FTimeStart;

  HttpResponsePtr probe = FHTTPClient->Head(AURL);
  if (IsResponseOK(*probe) && probe->StatusCode() != 404) {
    FContentLength = probe->ContentLength();
    FAcceptRanges = SameTextAscii(probe->HeaderValue("Accept-Ranges"), "bytes");
  } else {
    FContentLength = -1;
    FAcceptRanges = false;
  }

  if (!FAllowOverwrite && FileExists(Dest) && FileSizeOf(Dest) == FContentLength) {
    return true;
  } else if (FAllowOverwrite && FileExists(Dest)) {
    if (!DeleteFileAt(Dest)) RaiseLastOSError();
  } else {
    Dest = NextFreeFileName(Dest);
  }

  std::string folder = ExtractFilePath(Dest);
  if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) {
    RaiseLastOSError();
  }

  const std::string partsName = Dest + ".parts";
  std::unique_ptr<FileStream> parts = OpenPartsFile(partsName);
  FStartPosition = parts->Position();
  FEndPosition = FContentLength;

  const bool ranged = FStartPosition > 0 && FEndPosition > 0 && FStartPosition <= FEndPosition;
  const int64_t asked = FStartPosition;
  bool alreadyComplete = false;
  // Decides, before any byte is stored, where the body belongs in the partial file.
  auto onStart = [&](const HttpResponse& r) -> bool {
    if (!IsResponseOK(r)) {
      // nginx answers a range starting at the end with 416 and the full size: nothing is
      // missing, so the partial file is whole.
      int64_t first, last, total;
      if (ranged && r.StatusCode() == 416 &&
          ParseContentRange(r.HeaderValue("Content-Range"), first, last, total) &&
          total == asked) {
        alreadyComplete = true;
      }
      return false;  // an error page is not part of the file
    }
    if (!ranged) return true;
    // Nothing to send from where we asked: the partial file stays as it is, and the size
    // check decides (a whole one is moved into place).
    if (r.StatusCode() == 204 || r.ContentLength() == 0) return false;
    if (r.StatusCode() != 206) {
      // The server ignored the range and sends the whole file: start the partial file over.
      parts->SetSize(0);
      parts->SetPosition(0);
      FStartPosition = 0;
      return true;
    }
    int64_t first, last, total;
    if (!ParseContentRange(r.HeaderValue("Content-Range"), first, last, total) || first < 0 ||
        first > asked) {
      throw HttpClientError("The server answered the range request from byte " +
                                    std::to_string(asked) + " with \"" +
                                    r.HeaderValue("Content-Range") + "\"");
    }
    if (first < asked) {
      // An earlier start overlaps what we hold; keep only the bytes before it.
      parts->SetSize(first);
      parts->SetPosition(first);
      FStartPosition = first;
    }
    return true;
  };

  HttpResponsePtr response = ranged ? FHTTPClient->GetRange(AURL, asked, parts.get(), {}, onStart)
                                  : FHTTPClient->Get(AURL, parts.get(), {}, onStart);

  if (!IsResponseOK(*response) && !alreadyComplete) {
    throw Exception("Server error " + std::to_string(response->StatusCode()) + ": " +
                    response->StatusText());
  }

  const int64_t size = parts->Size();
  if (size > 0 && size == FContentLength) {
    parts.reset();
    if (!MoveFileTo(partsName, Dest)) {
      uint32_t code = LastOSError();
      throw InOutError("Rename file from " + partsName + " to " + Dest + ": " +
                        SysErrorMessage(code));
    }
    result = true;
    return result;
  }
  parts.reset();
  if (FCancelDownload) return result;
  throw Exception("下载文件出错");
}

void FileTransferClient::DoReceiveData(void* Sender, int64_t AContentLength, int64_t AReadCount,
                                        bool& AAbort) {
  if (FContentLength == -1) {
    FContentLength = AContentLength;
    FEndPosition = AContentLength;
  }
  AAbort = FCancelDownload;
  if (!OnDownloadProgress) return;
  if (AReadCount <= 0) return;
  const int64_t delta = AReadCount - FLastReadCount;
  if (delta <= 0) return;
  uint32_t interval = TickCount() - FTimeCurrent;
  if (AReadCount != AContentLength && interval < 1000) return;
  if (interval == 0) interval = 1;
  int64_t speed = delta * 1000 / static_cast<int64_t>(interval);
  // Without an announced length there is nothing to estimate.
  int64_t timeLeft =
      AContentLength < 0 ? 0 : (AContentLength - AReadCount) * 1000 / (speed == 0 ? 1 : speed);
  uint32_t timePassed = TickCount() - FTimeStart;
  if (AReadCount == AContentLength) {
    if (timePassed == 0) timePassed = 1;
    speed = AContentLength * 1000 / static_cast<int64_t>(timePassed);
  }
  FLastReadCount = AReadCount;
  FTimeCurrent = TickCount();
  OnDownloadProgress(Sender, FStartPosition, FEndPosition, AContentLength, AReadCount, timePassed,
                     static_cast<uint32_t>(timeLeft), speed, AAbort);
}

}  // namespace qv
