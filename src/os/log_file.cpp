/*
 * Turns each message into a stamped, masked block of text and appends it to a log file, moving a
 * full file aside first. Log() copies the shared pointer out of a mutex-guarded slot and writes
 * through the copy, so that mutex is free again during the disk work. Each LogFile has its own
 * mutex around the stamp, the size check and the append, which keeps blocks from different threads
 * whole.
 */
#include "os/log_file.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "base/exceptions.h"
#include "base/text.h"
#include "os/file.h"
#include "os/stream.h"

namespace qv {

namespace {

std::mutex& ProgramLogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LogFile>& ProgramLogSlot() {
  static std::shared_ptr<LogFile> log;
  return log;
}

}  // namespace

std::string LocalTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[80];  // room for any int, as the compiler counts
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

LogFile::LogFile(std::string path, int64_t limit)
    : path_(std::move(path)), limit_(limit), timestamp_(&LocalTimestamp) {}

bool LogFile::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

// An empty source brings the real clock back. The source runs while Write holds the mutex, so it
// must not call into the same LogFile.
void LogFile::SetTimestampSourceForTesting(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  timestamp_ = source ? std::move(source) : std::function<std::string()>(&LocalTimestamp);
}

// Runs under Write's lock. With a limit of 1000, a file of 950 bytes still takes a line of 50, but
// is moved aside for one of 51. An empty file stays, so a line longer than the limit is written
// all the same.
void LogFile::Rotate(int64_t incoming) {
  int64_t size = 0;
  if (!QueryFileSize(path_, size) || size == 0 || size + incoming <= limit_) return;
  const std::string older = path_ + ".1";
  // On Linux MoveFileTo refuses an existing target, so the older log has to go first.
  DeleteFileAt(older);
  MoveFileTo(path_, older);
}

void LogFile::Write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line = timestamp_() + "  ";
  // Whatever wrote the text, no address in it shows a password, a token or a query.
  for (char c : MaskAddressesIn(text)) {
    // Text with CRLF line ends comes out the same as text with LF alone.
    if (c == '\r') continue;
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  try {
    Rotate(static_cast<int64_t>(line.size()));
    const std::string folder = ExtractFilePath(path_);
    if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
    // Opened for each line, so another run (or the user) can read or move it meanwhile.
    std::unique_ptr<FileStream> file =
        FileExists(path_) ? std::make_unique<FileStream>(path_, fmOpenReadWrite | fmShareDenyNone)
                          : std::make_unique<FileStream>(path_, fmCreate | fmShareDenyNone);
    file->Seek(0, SeekOrigin::End);
    file->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
    failed_ = false;
  } catch (const Exception&) {
    failed_ = true;
  }
}

void SetProgramLog(std::shared_ptr<LogFile> log) {
  std::lock_guard<std::mutex> lock(ProgramLogMutex());
  ProgramLogSlot() = std::move(log);
}

std::shared_ptr<LogFile> ProgramLog() {
  std::lock_guard<std::mutex> lock(ProgramLogMutex());
  return ProgramLogSlot();
}

void Log(const std::string& text) {
  if (std::shared_ptr<LogFile> log = ProgramLog()) log->Write(text);
}

std::string DefaultLogPath() {
  const std::string folder = UserStateFolder();
  if (folder.empty()) return {};
#ifdef _WIN32
  return folder + "\\Quorvane\\install.log";
#else
  return folder + "/quorvane/install.log";
#endif
}

}  // namespace qv
