#include "zip/zip_extract.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zip/zip_fs.h"
#include "zip/zip_names.h"
#include "zip/zip_reader.h"

namespace qv {

namespace {

struct Job {
  const ZipEntry* entry;
  std::vector<std::string> parts;
  bool folder;
};

// Checks the whole archive before anything is written: the one place for that rule.
std::vector<Job> PlanJobs(const ZipReader& reader, bool& same_file_twice) {
  reader.CheckLayout();
  std::vector<Job> jobs;
  jobs.reserve(reader.Entries().size());
  std::unordered_set<std::string> keys;
  same_file_twice = false;
  for (const ZipEntry& entry : reader.Entries()) {
    std::string unsupported = ZipReader::Unsupported(entry);
    if (!unsupported.empty())
      throw ZipError("解压“" + EntryDisplayName(entry) + "”失败：" + unsupported);
    Job job{&entry, EntryPathParts(entry.name, kWindowsNameRules), entry.IsDirectory()};
    if (job.parts.empty()) {
      if (job.folder) continue;  // "./": the target itself
      throw ZipError("解压“" + EntryDisplayName(entry) + "”失败：名称中没有文件名");
    }
    if (!job.folder && !keys.insert(PathKey(job.parts)).second) same_file_twice = true;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void Unpack(const ZipReader& reader, const Job& job, TargetWriter& writer, ZipReadBuffers& buffers) {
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

ZipSummary InspectZipFile(const std::string& archive) {
  ArchiveFile file(archive);
  return InspectZip(file);
}

ZipSummary InspectZip(ZipSource& archive) {
  ZipReader reader(archive);
  bool same_file_twice = false;
  PlanJobs(reader, same_file_twice);
  ZipSummary summary;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  for (const ZipEntry& entry : reader.Entries()) {
    // Sizes come from the archive: a hostile one must not wrap the sum into something small.
    total = entry.uncompressed_size > kMax - total ? kMax : total + entry.uncompressed_size;
  }
  summary.unpacked_bytes = static_cast<int64_t>(total);
  summary.entry_count = static_cast<int64_t>(reader.Entries().size());
  return summary;
}

void ExtractZipFile(const std::string& archive, const std::string& target_folder) {
  ArchiveFile file(archive);
  ExtractZip(file, target_folder);
}

void ExtractZip(ZipSource& archive, const std::string& target_folder,
                const ExtractControl& control) {
  ZipReader reader(archive);
  bool same_file_twice = false;
  std::vector<Job> jobs = PlanJobs(reader, same_file_twice);
  PrepareTarget(target_folder);

  // Two workers take entries in turn. When one name comes twice the later entry must win,
  // so such archives are unpacked in order by one worker.
  unsigned workers = std::min(2u, std::max(1u, std::thread::hardware_concurrency()));
  if (same_file_twice || jobs.size() < 8) workers = 1;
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
      while (!stop.load(std::memory_order_relaxed)) {
        if (control.stop_requested && control.stop_requested())
          throw ExtractStopped("解压已停止");
        size_t i = next.fetch_add(1);
        if (i >= jobs.size()) break;
        Unpack(reader, jobs[i], *writer, buffers);
        if (control.on_written) {
          std::lock_guard<std::mutex> lock(report_lock);
          written += static_cast<int64_t>(jobs[i].entry->uncompressed_size);
          control.on_written(written);
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_lock);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };
  if (workers > 1) {
    std::thread helper(work);
    work();
    helper.join();
  } else {
    work();
  }
  if (failure) std::rethrow_exception(failure);

  // Folder times last: writing into a folder changes its time. Deepest first.
  std::vector<const Job*> folders;
  for (const Job& job : jobs)
    if (job.folder) folders.push_back(&job);
  if (!folders.empty()) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Job* a, const Job* b) { return a->parts.size() > b->parts.size(); });
    std::unique_ptr<TargetWriter> writer = NewTargetWriter(target_folder);
    for (const Job* job : folders) writer->SetFolderTime(job->parts, job->entry->time);
  }
}

}  // namespace qv
