#include "zip/zip_extract.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zip/zip_fs.h"
#include "zip/zip_names.h"
#include "zip/zip_reader.h"

namespace qv {

namespace {

// Unpacking is bound by the file system's work per file, which spreads over a few threads.
constexpr unsigned kUnpackWorkers = 4;
// The most entries one worker takes at a time.
constexpr size_t kMaxRun = 256;

// Whether both write into the same folder (a folder entry: into the folder itself).
bool InSameFolder(const ZipItem& a, const ZipItem& b) {
  const size_t na = a.parts.size() - (a.folder ? 0 : 1);
  const size_t nb = b.parts.size() - (b.folder ? 0 : 1);
  return na == nb && std::equal(a.parts.begin(), a.parts.begin() + static_cast<std::ptrdiff_t>(na),
                                b.parts.begin());
}

void Unpack(const ZipReader& reader, const ZipItem& job, TargetWriter& writer, ZipReadBuffers& buffers) {
  const ZipEntry& entry = *job.entry;
  if (job.folder) {
    struct NoData : ZipSink {
      void Write(const unsigned char*, size_t) override {}
    } none;
    reader.ReadEntry(entry, none, buffers);
    writer.MakeFolders(job.parts, entry.name);
    return;
  }
  // A symbolic link's data is its target's path; it becomes a plain file holding that text.
  bool executable = entry.MadeOnUnix() && !entry.IsSymlink() && entry.IsExecutable();
  std::unique_ptr<OutputFile> out = writer.CreateOutputFile(job.parts, executable, entry.name);
  try {
    reader.ReadEntry(entry, *out, buffers);
    out->Finish(entry.time);
  } catch (...) {
    out->Discard();
    throw;
  }
}

}  // namespace

CheckedZip::CheckedZip(ZipSource& archive, const std::function<bool()>& stop_requested)
    : reader_(archive, stop_requested) {
  // The one place for the rule of what may be written, checked whole before anything is.
  reader_.CheckLayout();
  const std::vector<ZipEntry>& entries = reader_.Entries();
  items_.reserve(entries.size());
  std::unordered_set<std::string> keys;
  keys.reserve(entries.size());
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i % 1024 == 0 && stop_requested && stop_requested()) throw ExtractStopped("解压已停止");
    const ZipEntry& entry = entries[i];
    std::string unsupported = ZipReader::Unsupported(entry);
    if (!unsupported.empty())
      throw ZipError("解压“" + EntryDisplayName(entry) + "”失败：" + unsupported);
    // Sizes come from the archive: a hostile one must not wrap the sum into something small.
    total = entry.uncompressed_size > kMax - total ? kMax : total + entry.uncompressed_size;
    ZipItem item{&entry, EntryPathParts(entry.name, kWindowsNameRules), entry.IsDirectory()};
    if (item.parts.empty()) {
      if (item.folder) continue;  // "./": the target itself
      throw ZipError("解压“" + EntryDisplayName(entry) + "”失败：名称中没有文件名");
    }
    if (!item.folder && !keys.insert(PathKey(item.parts)).second) same_file_twice_ = true;
    items_.push_back(std::move(item));
  }
  summary_.unpacked_bytes = static_cast<int64_t>(total);
  summary_.entry_count = static_cast<int64_t>(entries.size());
}

ZipSummary InspectZipFile(const std::string& archive) {
  ArchiveFile file(archive);
  return CheckedZip(file).Summary();
}

void ExtractZipFile(const std::string& archive, const std::string& target_folder) {
  ArchiveFile file(archive);
  ExtractZip(CheckedZip(file), target_folder);
}

void ExtractZip(const CheckedZip& archive, const std::string& target_folder,
                const ExtractControl& control) {
  const ZipReader& reader = archive.Reader();
  const std::vector<ZipItem>& jobs = archive.Items();
  const bool same_file_twice = archive.SameFileTwice();
  PrepareTarget(target_folder);

  // Workers take whole folders in turn: files made side by side in one folder wait for each
  // other in the file system. When one name comes twice the later entry must win, so such
  // archives are unpacked in order by one worker.
  unsigned workers = std::min(kUnpackWorkers, std::max(1u, std::thread::hardware_concurrency()));
  if (same_file_twice || jobs.size() < 8) workers = 1;
  std::vector<size_t> runs{0};  // where each worker's piece begins
  for (size_t i = 1; i < jobs.size(); ++i) {
    if (!InSameFolder(jobs[i], jobs[i - 1]) || i - runs.back() >= kMaxRun) runs.push_back(i);
  }
  runs.push_back(jobs.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex failure_lock;
  std::mutex report_lock;
  int64_t written = 0;
  auto work = [&] {
    try {
      std::unique_ptr<TargetWriter> writer = NewTargetWriter(target_folder);
      ZipReadBuffers buffers;
      for (size_t run = next.fetch_add(1); run + 1 < runs.size(); run = next.fetch_add(1)) {
        for (size_t i = runs[run]; i < runs[run + 1]; ++i) {
          if (stop.load(std::memory_order_relaxed)) return;
          if (control.stop_requested && control.stop_requested())
            throw ExtractStopped("解压已停止");
          Unpack(reader, jobs[i], *writer, buffers);
          if (control.on_written) {
            std::lock_guard<std::mutex> lock(report_lock);
            written += static_cast<int64_t>(jobs[i].entry->uncompressed_size);
            control.on_written(written);
          }
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_lock);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running share the work.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);

  // Folder times last: writing into a folder changes its time. Deepest first.
  std::vector<const ZipItem*> folders;
  for (const ZipItem& job : jobs)
    if (job.folder) folders.push_back(&job);
  if (!folders.empty()) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const ZipItem* a, const ZipItem* b) { return a->parts.size() > b->parts.size(); });
    std::unique_ptr<TargetWriter> writer = NewTargetWriter(target_folder);
    for (const ZipItem* job : folders) writer->SetFolderTime(job->parts, job->entry->time);
  }
}

}  // namespace qv
