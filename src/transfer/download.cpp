// Resumable download: probe, ".parts" file and its version, ranged request (If-Range),
// progress, size check, rename.
#include "base/exceptions.h"
#include "base/text.h"
#include "http/auth.h"
#include "os/file.h"
#include "os/log_file.h"
#include "transfer/file_transfer_client.h"
#include "transfer/partial_file.h"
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
  if (!accept_ranges_ || stream->Size() > content_length_) StartOver(*stream, file_name);
  stream->Seek(0, SeekOrigin::End);
  return stream;
}

void FileTransferClient::StartOver(FileStream& parts, const std::string& parts_name) {
  parts.SetSize(0);
  parts.SetPosition(0);
  start_position_ = 0;
  // Without bytes the version means nothing; the next body writes its own.
  const std::string version = VersionFileName(parts_name);
  if (FileExists(version) && !DeleteFileAt(version)) RaiseLastOSError();
}

void FileTransferClient::ProbeFile(const std::string& url) {
  HttpResponsePtr probe = http_client_->Head(url);
  Log("HEAD " + MaskedAddress(url) + ": " + std::to_string(probe->StatusCode()) + ", length " +
      std::to_string(probe->ContentLength()) + ", ranges \"" +
      probe->HeaderValue("Accept-Ranges") + "\"" +
      (probe->ContainsHeader("ETag") ? ", ETag " + probe->HeaderValue("ETag") : std::string()));
  if (IsResponseOK(*probe) && probe->StatusCode() != 404) {
    content_length_ = probe->ContentLength();
    accept_ranges_ = SameTextAscii(probe->HeaderValue("Accept-Ranges"), "bytes");
    probed_ = VersionOf(*probe);
  } else {
    content_length_ = -1;
    accept_ranges_ = false;
    probed_ = FileVersion{};
  }
}

int64_t FileTransferClient::ProbeContentLength(const std::string& url) {
  return ProbeFileVersion(url).length;
}

FileVersion FileTransferClient::ProbeFileVersion(const std::string& url) {
  ProbeFile(EscapeFileName(url));
  return probed_;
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

bool FileTransferClient::PlaceBody(const HttpResponse& response, Resume& resume) {
  if (!IsResponseOK(response)) {
    // nginx answers a range starting at the end with 416 and the full size: nothing is
    // missing, so the partial file is whole.
    int64_t first, last, total;
    if (resume.ranged && response.StatusCode() == 416 &&
        ParseContentRange(response.HeaderValue("Content-Range"), first, last, total) &&
        total == resume.asked) {
      resume.already_complete = true;
    }
    return false;  // an error page is not part of the file
  }
  if (!resume.ranged) {
    WritePartialVersion(resume.parts_name, VersionOf(response));
    return true;
  }
  // Nothing to send from where we asked: the partial file stays as it is, and the size
  // check decides (a whole one is moved into place).
  if (response.StatusCode() == 204 || response.ContentLength() == 0) return false;
  if (response.StatusCode() != 206) {
    // The whole file: the server ignored the range, or If-Range told it that the file has
    // changed. It must not land after the old bytes.
    StartOver(*resume.parts, resume.parts_name);
    WritePartialVersion(resume.parts_name, VersionOf(response));
    resume.started_over = true;
    return true;
  }
  int64_t first, last, total;
  if (!ParseContentRange(response.HeaderValue("Content-Range"), first, last, total) ||
      first < 0 || first > resume.asked) {
    throw HttpClientError("The server answered the range request from byte " +
                          std::to_string(resume.asked) + " with \"" +
                          response.HeaderValue("Content-Range") + "\"");
  }
  if (resume.kept && !SameFileVersion(*resume.kept, VersionOf(response))) {
    // A part of another file, from a server that does not honour If-Range: not one byte of
    // it is stored, and the whole file is asked for instead.
    StartOver(*resume.parts, resume.parts_name);
    resume.ask_whole = true;
    return false;
  }
  if (first < resume.asked) {
    // An earlier start overlaps what we hold; keep only the bytes before it.
    resume.parts->SetSize(first);
    resume.parts->SetPosition(first);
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
    // A version left behind belongs to no partial file: the next download writes its own.
    DeleteFileAt(VersionFileName(parts_name));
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

  Resume resume;
  resume.parts_name = dest + ".parts";
  std::unique_ptr<FileStream> parts = OpenPartsFile(resume.parts_name);
  resume.parts = parts.get();
  // What is there continues only the file it was started from, whichever address or run
  // started it; a partial file from before versions were kept goes by its length alone.
  if (parts->Size() > 0) resume.kept = ReadPartialVersion(resume.parts_name);
  if (resume.kept && !SameFileVersion(*resume.kept, probed_)) {
    Log("the server's file is not the one the partial file was started from: starting over");
    StartOver(*parts, resume.parts_name);
    resume.kept.reset();
  }

  HttpResponsePtr response;
  for (;;) {
    start_position_ = parts->Position();
    end_position_ = content_length_;
    resume.ranged =
        start_position_ > 0 && end_position_ > 0 && start_position_ <= end_position_;
    resume.asked = start_position_;
    resume.already_complete = resume.started_over = resume.ask_whole = false;
    // Decides, before any byte is stored, where the body belongs in the partial file.
    auto on_start = [&](const HttpResponse& r) { return PlaceBody(r, resume); };
    const std::string if_range = resume.ranged && resume.kept ? resume.kept->IfRangeValue() : "";
    HttpHeaders headers;
    if (!if_range.empty()) headers.push_back({"If-Range", if_range});
    response = resume.ranged
                   ? http_client_->GetRange(url, resume.asked, parts.get(), headers, on_start)
                   : http_client_->Get(url, parts.get(), {}, on_start);
    Log(std::string("GET ") +
        (resume.ranged ? "bytes=" + std::to_string(resume.asked) + "-" : "whole") +
        (if_range.empty() ? std::string() : " If-Range " + if_range) + ": " +
        std::to_string(response->StatusCode()) +
        (response->ContainsHeader("Content-Range")
             ? ", Content-Range \"" + response->HeaderValue("Content-Range") + "\""
             : std::string()) +
        (resume.started_over ? ", the whole file: the partial file starts over" : "") +
        (resume.ask_whole ? ", a part of another file: asking for the whole one" : "") +
        ", partial file now " + std::to_string(parts->Size()) + " bytes");
    if (!resume.ask_whole) break;
    resume.kept.reset();
  }
  if (!IsResponseOK(*response) && !resume.already_complete) {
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
  return FinishDownload(std::move(parts), resume.parts_name, dest);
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
