// A small text log: UTF-8 lines with a timestamp, appended, safe from any thread, and kept
// below a size by moving the full file aside to "NAME.1" (the one before that goes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class LogFile {
 public:
  static constexpr int64_t kDefaultLimit = 1024 * 1024;
  explicit LogFile(std::string path, int64_t limit = kDefaultLimit);

  const std::string& Path() const { return path_; }
  // Appends "TIMESTAMP  TEXT" (text lines after the first are indented), every address in
  // it masked (base/text.h: MaskAddressesIn). A log that cannot be written never stops the
  // program: the line is dropped, and Failed() says so.
  void Write(const std::string& text);
  bool Failed() const;

  // Tests fix the clock; the text is what goes before each line.
  void SetTimestampSourceForTesting(std::function<std::string()> source);

 private:
  void Rotate(int64_t incoming);

  std::string path_;
  int64_t limit_;
  mutable std::mutex mutex_;
  bool failed_ = false;
  std::function<std::string()> timestamp_;
};

// The local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string LocalTimestamp();

// The program's log, once set; Log() does nothing before or without one.
void SetProgramLog(std::shared_ptr<LogFile> log);
std::shared_ptr<LogFile> ProgramLog();
void Log(const std::string& text);

// Where the log goes unless the command line says otherwise: the user's local application
// data (Windows: %LOCALAPPDATA%\Quorvane\install.log; elsewhere $XDG_STATE_HOME or
// ~/.local/state, then quorvane/install.log). Empty when neither can be found.
std::string DefaultLogPath();

}  // namespace qv
