/*
 * Wraps the objects of os/file_tree.h so that an InOutError from opening, reading, making or
 * writing becomes a ZipError naming the archive, the target or the entry. Unpacking calls
 * PrepareTarget once, then gives each worker its own TargetWriter, which hands out one OutputFile
 * per file entry. An OutputFile takes the data through Write and ends in either Finish or Discard.
 */
#include "zip/zip_fs.h"

#include "base/exceptions.h"
#include "zip/zip_error.h"

namespace qv {

namespace {

// Being noreturn, it lets CreateOutputFile end in its catch block without a return value.
[[noreturn]] void EntryFault(const std::string& entry_name, const InOutError& error) {
  throw ZipError("解压“" + entry_name + "”失败：" + error.Message());
}

// Passes on both the UTC and the DOS form of the time; has_utc tells whether the archive supplied
// the UTC one.
FileStamp Stamp(const ZipEntryTime& time) {
  FileStamp stamp;
  stamp.has_utc = time.has_utc;
  stamp.utc_seconds = time.utc_seconds;
  stamp.nanoseconds = time.nanoseconds;
  stamp.dos_date = time.dos_date;
  stamp.dos_time = time.dos_time;
  return stamp;
}

}  // namespace

// The path is kept because later read failures name it too.
ArchiveFile::ArchiveFile(const std::string& path) : path_(path) {
  try {
    file_ = std::make_unique<ReadOnlyFile>(path);
  } catch (const InOutError& error) {
    throw ZipError("无法打开压缩包“" + path + "”：" + error.Message());
  }
}

void ArchiveFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  try {
    file_->ReadAt(offset, buffer, count);
  } catch (const InOutError& error) {
    throw ZipError("读取压缩包“" + path_ + "”失败：" + error.Message());
  }
}

void OutputFile::Write(const unsigned char* data, size_t size) {
  try {
    file_->Write(data, size);
  } catch (const InOutError& error) {
    EntryFault(entry_name_, error);
  }
}

// A failure here still reaches the handler in Unpack, which discards the file and rethrows.
void OutputFile::Finish(const ZipEntryTime& time) {
  try {
    file_->Finish(Stamp(time));
  } catch (const InOutError& error) {
    EntryFault(entry_name_, error);
  }
}

TargetWriter::TargetWriter(const std::string& target) {
  try {
    writer_ = NewTreeWriter(target);
  } catch (const InOutError& error) {
    throw ZipError("无法打开目标文件夹“" + target + "”：" + error.Message());
  }
}

void TargetWriter::MakeFolders(const std::vector<std::string>& parts,
                               const std::string& entry_name) {
  try {
    writer_->MakeFolders(parts);
  } catch (const InOutError& error) {
    EntryFault(entry_name, error);
  }
}

std::unique_ptr<OutputFile> TargetWriter::CreateOutputFile(const std::vector<std::string>& parts,
                                                           bool executable,
                                                           const std::string& entry_name) {
  try {
    return std::make_unique<OutputFile>(writer_->MakeFile(parts, executable), entry_name);
  } catch (const InOutError& error) {
    EntryFault(entry_name, error);
  }
}

void TargetWriter::SetFolderTime(const std::vector<std::string>& parts, const ZipEntryTime& time) {
  writer_->SetFolderTime(parts, Stamp(time));
}

// An empty target is refused before the file system is touched.
void PrepareTarget(const std::string& target) {
  if (target.empty()) throw ZipError("目标文件夹为空");
  try {
    MakeRootFolder(target);
  } catch (const InOutError& error) {
    throw ZipError("无法创建目标文件夹“" + target + "”：" + error.Message());
  }
}

std::unique_ptr<TargetWriter> NewTargetWriter(const std::string& target) {
  return std::make_unique<TargetWriter>(target);
}

}  // namespace qv
