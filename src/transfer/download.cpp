// Resumable download: probe, ".parts" file, ranged request, progress, size check, rename.
#include "base/exceptions.h"
#include "base/text.h"
#include "http/auth.h"
#include "os/file.h"
#include "os/log_file.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_helpers.h"

namespace qv {

namespace {

[[noreturn]] void RaiseLastOSError() {
  uint32_t code = LastOSError();
  throw InOutError(SysErrorMessage(code));
}

}  // namespace

std::unique_ptr<FileStream> FileTransferClient::OpenPartsFile(const std::string& file_name) {
  // The lock comes before any truncation: a partial file that another download holds must
  // keep its bytes, and must not be deleted from under it.
  std::unique_ptr<FileStream> stream;
  try {
    stream = FileExists(file_name)
                 ? std::make_unique<FileStream>(file_name, fmOpenReadWrite | fmShareExclusive)
                 : std::make_unique<FileStream>(file_name, fmCreate);
  } catch (const FileAccessError& e) {
    if (IsFileInUseError(e.SystemCode())) {
      throw InOutError("另一个下载正在使用临时文件 " + file_name);
    }
    throw;
  }
  if (!accept_ranges_ || stream->Size() > content_length_) stream->SetSize(0);
  stream->Seek(0, SeekOrigin::End);
  return stream;
}

void FileTransferClient::ProbeFile(const std::string& url) {
  HttpResponsePtr probe = http_client_->Head(url);
  Log("HEAD " + url + ": " + std::to_string(probe->StatusCode()) + ", length " +
      std::to_string(probe->ContentLength()) + ", ranges \"" +
      probe->HeaderValue("Accept-Ranges") + "\"");
  if (IsResponseOK(*probe) && probe->StatusCode() != 404) {
    content_length_ = probe->ContentLength();
    accept_ranges_ = SameTextAscii(probe->HeaderValue("Accept-Ranges"), "bytes");
  } else {
    content_length_ = -1;
    accept_ranges_ = false;
  }
}

int64_t FileTransferClient::ProbeContentLength(const std::string& url) {
  ProbeFile(EscapeFileName(url));
  return content_length_;
}

bool FileTransferClient::PrepareDestination(std::string& dest) {
  if (!allow_overwrite_ && FileExists(dest) && FileSizeOf(dest) == content_length_) {
    return false;  // already there, whole
  } else if (allow_overwrite_ && FileExists(dest)) {
    if (!DeleteFileAt(dest)) RaiseLastOSError();
  } else {
    dest = NextFreeFileName(dest);
  }
  std::string folder = ExtractFilePath(dest);
  if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) {
    RaiseLastOSError();
  }
  return true;
}

bool FileTransferClient::PlaceBody(const HttpResponse& response, FileStream& parts, bool ranged,
                                   int64_t asked, bool& already_complete) {
  if (!IsResponseOK(response)) {
    // nginx answers a range starting at the end with 416 and the full size: nothing is
    // missing, so the partial file is whole.
    int64_t first, last, total;
    if (ranged && response.StatusCode() == 416 &&
        ParseContentRange(response.HeaderValue("Content-Range"), first, last, total) &&
        total == asked) {
      already_complete = true;
    }
    return false;  // an error page is not part of the file
  }
  if (!ranged) return true;
  // Nothing to send from where we asked: the partial file stays as it is, and the size
  // check decides (a whole one is moved into place).
  if (response.StatusCode() == 204 || response.ContentLength() == 0) return false;
  if (response.StatusCode() != 206) {
    // The server ignored the range and sends the whole file: start the partial file over.
    parts.SetSize(0);
    parts.SetPosition(0);
    start_position_ = 0;
    return true;
  }
  int64_t first, last, total;
  if (!ParseContentRange(response.HeaderValue("Content-Range"), first, last, total) ||
      first < 0 || first > asked) {
    throw HttpClientError("The server answered the range request from byte " +
                          std::to_string(asked) + " with \"" +
                          response.HeaderValue("Content-Range") + "\"");
  }
  if (first < asked) {
    // An earlier start overlaps what we hold; keep only the bytes before it.
    parts.SetSize(first);
    parts.SetPosition(first);
    start_position_ = first;
  }
  return true;
}

bool FileTransferClient::FinishDownload(std::unique_ptr<FileStream> parts,
                                        const std::string& parts_name, const std::string& dest) {
  const int64_t size = parts->Size();
  parts.reset();
  if (size > 0 && size == content_length_) {
    if (!MoveFileTo(parts_name, dest)) {
      uint32_t code = LastOSError();
      throw InOutError("Rename file from " + parts_name + " to " + dest + ": " +
                       SysErrorMessage(code));
    }
    return true;
  }
  if (cancel_download_) return false;
  // Short of an announced length: the rest may come on another try. Anything else cannot
  // be checked.
  TransferFault fault;
  if (content_length_ > 0 && size < content_length_) {
    fault.kind = TransferFailure::CutBody;
    fault.system_text = std::to_string(size) + " of " + std::to_string(content_length_) +
                        " bytes arrived";
  }
  throw HttpClientError("下载文件出错", fault);
}

bool FileTransferClient::DoDownloadFile(const std::string& url, std::string dest) {
  end_position_ = -1;
  start_position_ = -1;
  cancel_download_ = false;
  throttle_.Restart();

  ProbeFile(url);
  if (!PrepareDestination(dest)) return true;

  const std::string parts_name = dest + ".parts";
  std::unique_ptr<FileStream> parts = OpenPartsFile(parts_name);
  start_position_ = parts->Position();
  end_position_ = content_length_;

  const bool ranged = start_position_ > 0 && end_position_ > 0 && start_position_ <= end_position_;
  const int64_t asked = start_position_;
  bool already_complete = false;
  // Decides, before any byte is stored, where the body belongs in the partial file.
  auto on_start = [&](const HttpResponse& response) {
    return PlaceBody(response, *parts, ranged, asked, already_complete);
  };
  HttpResponsePtr response = ranged
                                 ? http_client_->GetRange(url, asked, parts.get(), {}, on_start)
                                 : http_client_->Get(url, parts.get(), {}, on_start);
  Log(std::string("GET ") + (ranged ? "bytes=" + std::to_string(asked) + "-" : "whole") + ": " +
      std::to_string(response->StatusCode()) +
      (response->ContainsHeader("Content-Range")
           ? ", Content-Range \"" + response->HeaderValue("Content-Range") + "\""
           : std::string()) +
      ", partial file now " + std::to_string(parts->Size()) + " bytes");
  if (!IsResponseOK(*response) && !already_complete) {
    TransferFault fault{TransferFailure::ServerStatus, response->StatusCode(),
                        response->HeaderValue("Retry-After"), {}, response->StatusText()};
    if (response->StatusCode() == 407) {
      // Nobody could sign in: say so, with what the proxy would take.
      std::string offered;
      for (const HttpHeader& h : response->Headers()) {
        if (SameTextAscii(h.name, "Proxy-Authenticate")) {
          offered += (offered.empty() ? "Proxy-Authenticate: " : ", ") + h.value;
        }
      }
      fault.system_text = offered.empty() ? response->StatusText() : offered;
      throw HttpClientError(
          ProxySignInNeededMessage(OfferedSchemeNames(response->Headers(), AuthTarget::Proxy)),
          std::move(fault));
    }
    throw HttpClientError("服务器返回错误 " + std::to_string(response->StatusCode()) + ": " +
                              response->StatusText(),
                          std::move(fault));
  }
  return FinishDownload(std::move(parts), parts_name, dest);
}

void FileTransferClient::DoReceiveData(void* sender, int64_t content_length, int64_t read_count,
                                       bool& abort) {
  if (content_length_ == -1) {
    content_length_ = content_length;
    end_position_ = content_length;
  }
  abort = cancel_download_;
  if (!OnDownloadProgress) return;
  ProgressReport report;
  if (!throttle_.Due(read_count, content_length, report)) return;
  // A download done within its first millisecond reports 1 ms: listeners divide by it.
  if (read_count == content_length && report.time_passed == 0) report.time_passed = 1;
  OnDownloadProgress(sender, start_position_, end_position_, content_length, read_count,
                     report.time_passed, report.time_left, report.speed, abort);
}

}  // namespace qv
