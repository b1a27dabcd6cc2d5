/*
 * Reads the structure of a ZIP archive and streams single entries out of it with their sizes and
 * checksum verified. The constructor finds the end records, which fix where the central directory
 * lies and how many entries it has, then loads those entries. CheckLayout and Unsupported judge
 * them without reading entry data. ReadEntry confirms the local header against the directory, then
 * copies or inflates the data into a sink. The directory is the authority throughout: local
 * headers and descriptors are only compared with it.
 */
#include "zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "zip/zip_names.h"

namespace qv {

namespace {

// Signatures as little-endian numbers: 0x04034b50 is stored as the bytes 50 4B 03 04.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
// Sizes of the fixed parts only; names, extra data and comments come on top.
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xFFFF;

// Built byte by byte, so neither the alignment of `p` nor the machine's byte order matters: 50 4B
// gives 0x4B50.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// For damage to the archive as a whole; EntryFault below is for damage that can be pinned on one
// entry.
[[noreturn]] void ArchiveFault(const std::string& reason) {
  throw ZipError("压缩包已损坏：" + reason);
}

[[noreturn]] void EntryFault(const ZipEntry& entry, const std::string& reason) {
  throw ZipError("解压“" + EntryDisplayName(entry) + "”失败：" + reason);
}

// Null for a method without a name here; the message then gives the number alone.
const char* MethodName(uint16_t method) {
  switch (method) {
    case 1: return "Shrink";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 12: return "BZIP2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return nullptr;
  }
}

// Reads the central directory in large pieces rather than all at once: its size is bounded
// only by the archive's.
class SequentialReader {
 public:
  SequentialReader(ZipSource& source, uint64_t offset, uint64_t end)
      : source_(source),
        offset_(offset),
        end_(end),
        buffer_(static_cast<size_t>(std::min<uint64_t>(end - offset, 256 * 1024))) {}

  // Pointer to the next `count` bytes, or null when fewer remain before the end.
  const unsigned char* Take(size_t count) {
    // Compared by subtraction so that a large count cannot wrap. `offset_` never passes `end_`,
    // because this test comes before each advance.
    if (count > end_ - offset_) return nullptr;
    // Refills only when the unread rest is too short, moving that rest to the front first. With 24
    // bytes left and 46 wanted, the 24 are moved and reading resumes at offset_ + 24. This
    // overwrites the buffer, so a pointer from an earlier Take is good only until the next one.
    if (count > held_ - used_) {
      if (count > buffer_.size()) buffer_.resize(count);
      size_t keep = held_ - used_;
      std::memmove(buffer_.data(), buffer_.data() + used_, keep);
      uint64_t file_offset = offset_ + keep;
      size_t want = static_cast<size_t>(
          std::min<uint64_t>(buffer_.size() - keep, end_ - file_offset));
      source_.ReadAt(file_offset, buffer_.data() + keep, want);
      held_ = keep + want;
      used_ = 0;
    }
    const unsigned char* p = buffer_.data() + used_;
    used_ += count;
    offset_ += count;
    return p;
  }
  uint64_t Offset() const { return offset_; }

 private:
  ZipSource& source_;
  // File position of the next byte to hand out, not of the next byte to read: held_ - used_ bytes
  // from here on are already buffered.
  uint64_t offset_;
  uint64_t end_;
  std::vector<unsigned char> buffer_;
  size_t held_ = 0;
  size_t used_ = 0;
};

uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size) {
  while (size > 0) {
    // zlib takes the length as a uInt, which can be narrower than size_t, hence the pieces.
    uInt piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

// Fields of the extra data that the reader uses. A field of the fixed header that holds -1
// has its value in the ZIP64 field, in a fixed order; `disk_start` is one of them.
void ReadExtraFields(ZipEntry& entry, uint32_t& disk_start, const unsigned char* extra,
                     size_t size, std::string& unicode_path, bool& zip64Ok) {
  // Decided before the loop, because the fields are overwritten with their ZIP64 values further
  // down.
  bool need_uncompressed = entry.uncompressed_size == 0xFFFFFFFFu;
  bool need_compressed = entry.compressed_size == 0xFFFFFFFFu;
  bool need_offset = entry.local_header_offset == 0xFFFFFFFFu;
  bool need_disk = disk_start == 0xFFFF;
  bool have_ntfs = false;
  zip64Ok = !need_uncompressed && !need_compressed && !need_offset && !need_disk;
  size_t pos = 0;
  // `pos` never exceeds `size`, so the subtraction cannot wrap.
  while (size - pos >= 4) {
    uint16_t id = Get16(extra + pos);
    uint16_t len = Get16(extra + pos + 2);
    pos += 4;
    if (len > size - pos) break;  // a damaged tail of extra data is not ours to judge
    const unsigned char* field = extra + pos;
    pos += len;
    if (id == 0x0001) {
      // Only the saturated fields are expected in the ZIP64 data. With just the compressed size
      // and the offset at -1, `need` is 16: the compressed size is read at 0 and the offset at 8.
      size_t need = 8 * ((need_uncompressed ? 1 : 0) + (need_compressed ? 1 : 0) + (need_offset ? 1 : 0)) +
                    (need_disk ? 4 : 0);
      // Too short to hold what is needed: zip64Ok stays false unless another field supplies it,
      // and the caller then refuses the entry.
      if (len < need) continue;
      size_t at = 0;
      if (need_uncompressed) { entry.uncompressed_size = Get64(field + at); at += 8; }
      if (need_compressed) { entry.compressed_size = Get64(field + at); at += 8; }
      if (need_offset) { entry.local_header_offset = Get64(field + at); at += 8; }
      if (need_disk) disk_start = Get32(field + at);
      zip64Ok = true;
    } else if (id == 0x000a && len >= 4 + 4 + 24) {
      // NTFS: attribute tags after 4 reserved bytes; tag 1 holds the three file times.
      size_t at = 4;
      while (len - at >= 4) {
        uint16_t tag = Get16(field + at);
        uint16_t tag_len = Get16(field + at + 2);
        at += 4;
        if (tag_len > len - at) break;
        if (tag == 1 && tag_len >= 24) {
          uint64_t ft = Get64(field + at);
          constexpr uint64_t kEpochDiff = 116444736000000000ull;  // 1601 to 1970, 100 ns
          // Earlier times are ignored, since the unsigned subtraction would wrap. A value 15000000
          // ticks past the epoch gives 1 second and 500000000 nanoseconds.
          if (ft >= kEpochDiff) {
            entry.time.has_utc = true;
            entry.time.utc_seconds = static_cast<int64_t>((ft - kEpochDiff) / 10000000u);
            entry.time.nanoseconds = static_cast<uint32_t>((ft - kEpochDiff) % 10000000u) * 100u;
            // Gives the finer NTFS time precedence in either order: a later extended timestamp is
            // skipped, an earlier one has just been overwritten.
            have_ntfs = true;
          }
        }
        at += tag_len;
      }
    } else if (id == 0x5455 && len >= 5 && !have_ntfs) {
      // Extended timestamp: flag bit 0 announces the modification time, which comes first.
      if (field[0] & 1) {
        entry.time.has_utc = true;
        // The cast to a signed type keeps times before 1970 negative.
        entry.time.utc_seconds = static_cast<int32_t>(Get32(field + 1));
        entry.time.nanoseconds = 0;
      }
    } else if (id == 0x7075 && len >= 5 && field[0] == 1) {
      // Info-ZIP Unicode Path: valid only while it matches the stored name it stands for.
      uint32_t check = Crc32(0, reinterpret_cast<const unsigned char*>(entry.raw_name.data()),
                             entry.raw_name.size());
      if (Get32(field + 1) == check)
        unicode_path.assign(reinterpret_cast<const char*>(field + 5), len - 5u);
    }
  }
}

}  // namespace

void MemoryZipSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
  // Written as a subtraction so that offset + count cannot overflow.
  if (offset > size_ || count > size_ - offset) throw ZipError("压缩包已损坏：读取超出文件末尾");
  if (count > 0) std::memcpy(buffer, data_ + offset, count);
}

// ReadEntry overwrites both buffers, so threads must not share a set; one thread can reuse its set
// for entry after entry.
ZipReadBuffers::ZipReadBuffers()
    : input(new unsigned char[kInputSize]), output(new unsigned char[kOutputSize]) {}

// A trailing separator decides first. Otherwise Unix entries go by the file type bits of their
// mode, so 040755 is a folder, and the rest go by the DOS directory attribute.
bool ZipEntry::IsDirectory() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  if (MadeOnUnix()) return (UnixMode() & 0170000) == 0040000;
  return (external_attributes & 0x10) != 0;
}

// The fallback serves faults raised before the name is decoded, such as missing ZIP64 data. Bytes
// outside printable ASCII are escaped, so 0xD6 shows as \xD6.
std::string EntryDisplayName(const ZipEntry& entry) {
  if (!entry.name.empty()) return entry.name;
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : entry.raw_name) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text;
}

ZipReader::ZipReader(ZipSource& source, const std::function<bool()>& stop_requested)
    : source_(source) {
  // Must come first: it sets the offset, end and entry count that ReadCentralDirectory relies on.
  ReadEndRecords();
  ReadCentralDirectory(stop_requested);
}

void ZipReader::ReadEndRecords() {
  uint64_t size = source_.Size();
  if (size < kEndSize) ArchiveFault("文件太小，不是 ZIP 压缩包");
  // The end record can be followed by a comment of up to 65535 bytes, so it has to start within
  // this tail.
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment));
  std::vector<unsigned char> tail(tail_size);
  uint64_t tail_start = size - tail_size;
  source_.ReadAt(tail_start, tail.data(), tail_size);

  // The last end record whose comment fits within the file.
  size_t at = tail_size - kEndSize;
  bool found = false;
  for (;;) {
    // Scanning runs backwards from the last possible position. The length test rejects a chance
    // signature whose supposed comment would run past the file; bytes left over after the comment
    // are tolerated.
    if (Get32(&tail[at]) == kEndSig && at + kEndSize + Get16(&tail[at + 20]) <= tail_size) {
      found = true;
      break;
    }
    if (at == 0) break;
    --at;
  }
  if (!found) ArchiveFault("找不到目录结尾记录（文件不完整或不是 ZIP 压缩包）");
  const unsigned char* end = &tail[at];
  uint64_t end_offset = tail_start + at;
  uint16_t disk = Get16(end + 4);
  uint16_t cd_disk = Get16(end + 6);
  uint16_t count_here = Get16(end + 8);
  uint16_t count = Get16(end + 10);
  cd_size_ = Get32(end + 12);
  cd_offset_ = Get32(end + 16);
  entry_count_ = count;
  // For now an upper limit for the directory; it is narrowed to the directory's real end once
  // offset and size are checked.
  cd_end_ = end_offset;

  bool have_locator = false;
  unsigned char locator[kLocatorSize];
  // The ZIP64 locator has a fixed size and sits directly before the end record, so one read at a
  // known place settles whether it exists.
  if (end_offset >= kLocatorSize) {
    source_.ReadAt(end_offset - kLocatorSize, locator, kLocatorSize);
    have_locator = Get32(locator) == kLocator64Sig;
  }
  // A field too small for its value holds -1 and the ZIP64 record has it; streaming writers
  // set every field so, the disk numbers included. Any other disk number means a volume.
  auto minus_one_or_zero = [](uint16_t field) { return field == 0 || field == 0xFFFF; };
  if (have_locator) {
    if (!minus_one_or_zero(disk) || !minus_one_or_zero(cd_disk)) throw ZipError("不支持分卷压缩包");
    uint32_t end64Disk = Get32(locator + 4);
    uint64_t end64Offset = Get64(locator + 8);
    uint32_t disks = Get32(locator + 16);
    if (end64Disk != 0 || disks > 1) throw ZipError("不支持分卷压缩包");
    // The first comparison protects the subtraction in the second. A gap larger than the fixed 56
    // bytes is allowed between the record and the locator.
    if (end64Offset > end_offset - kLocatorSize || end_offset - kLocatorSize - end64Offset < kEnd64Size)
      ArchiveFault("ZIP64 目录结尾记录的位置无效");
    unsigned char end64[kEnd64Size];
    source_.ReadAt(end64Offset, end64, kEnd64Size);
    if (Get32(end64) != kEnd64Sig) ArchiveFault("找不到 ZIP64 目录结尾记录");
    uint32_t disk64 = Get32(end64 + 16);
    uint32_t cd_disk64 = Get32(end64 + 20);
    uint64_t count_here64 = Get64(end64 + 24);
    uint64_t count64 = Get64(end64 + 32);
    if (disk64 != 0 || cd_disk64 != 0 || count_here64 != count64) throw ZipError("不支持分卷压缩包");
    entry_count_ = count64;
    cd_size_ = Get64(end64 + 40);
    cd_offset_ = Get64(end64 + 48);
    // With ZIP64 the directory must end before this record, which lies ahead of the locator.
    cd_end_ = end64Offset;
  } else {
    // Without a locator there is no second place to find the value of a field that holds -1.
    if (disk == 0xFFFF || cd_disk == 0xFFFF || count == 0xFFFF || cd_size_ == 0xFFFFFFFFu ||
        cd_offset_ == 0xFFFFFFFFu)
      ArchiveFault("缺少 ZIP64 目录结尾记录");
    if (disk != 0 || cd_disk != 0 || count_here != count) throw ZipError("不支持分卷压缩包");
  }
  // Tests the offset first so that the remaining room cannot wrap, then compares the size with
  // that room instead of adding the two.
  if (cd_offset_ > cd_end_ || cd_size_ > cd_end_ - cd_offset_)
    ArchiveFault("中央目录的位置或大小无效");
  cd_end_ = cd_offset_ + cd_size_;
  // Every entry takes at least its fixed header: a count beyond that is a damaged record.
  if (entry_count_ > cd_size_ / kCentralSize) ArchiveFault("中央目录的条目数无效");
}

void ZipReader::ReadCentralDirectory(const std::function<bool()>& stop_requested) {
  entries_.reserve(static_cast<size_t>(entry_count_));
  SequentialReader in(source_, cd_offset_, cd_end_);
  for (uint64_t i = 0; i < entry_count_; ++i) {
    if (i % 1024 == 0 && stop_requested && stop_requested()) throw ExtractStopped("解压已停止");
    // The fields are copied out of `h` before the name is taken, because the next Take may
    // overwrite the buffer.
    const unsigned char* h = in.Take(kCentralSize);
    if (h == nullptr || Get32(h) != kCentralSig) ArchiveFault("中央目录不完整");
    ZipEntry entry;
    entry.made_by = Get16(h + 4);
    entry.flags = Get16(h + 8);
    entry.method = Get16(h + 10);
    entry.time.dos_time = Get16(h + 12);
    entry.time.dos_date = Get16(h + 14);
    entry.crc32 = Get32(h + 16);
    entry.compressed_size = Get32(h + 20);
    entry.uncompressed_size = Get32(h + 24);
    uint16_t name_len = Get16(h + 28);
    uint16_t extra_len = Get16(h + 30);
    uint16_t comment_len = Get16(h + 32);
    // Held in 32 bits because the ZIP64 field may replace the 16-bit value with a wider one.
    uint32_t disk_start = Get16(h + 34);
    entry.external_attributes = Get32(h + 38);
    entry.local_header_offset = Get32(h + 42);

    const unsigned char* name = in.Take(name_len);
    if (name == nullptr) ArchiveFault("中央目录不完整");
    entry.raw_name.assign(reinterpret_cast<const char*>(name), name_len);
    const unsigned char* extra = in.Take(extra_len);
    if (extra == nullptr) ArchiveFault("中央目录不完整");
    std::string unicode_path;
    bool zip64Ok = true;
    ReadExtraFields(entry, disk_start, extra, extra_len, unicode_path, zip64Ok);
    if (in.Take(comment_len) == nullptr) ArchiveFault("中央目录不完整");
    if (!zip64Ok) EntryFault(entry, "缺少 ZIP64 扩展信息");
    // Tested only after the extra fields are read: a stored 0xFFFF may stand for a ZIP64 value of
    // 0, which is fine.
    if (disk_start != 0) throw ZipError("不支持分卷压缩包");
    // Decoding waits until here because it needs the Unicode Path name that the extra fields may
    // have supplied.
    entry.name = DecodeEntryName(entry.raw_name, entry.flags, entry.Host(), unicode_path);
    entries_.push_back(std::move(entry));
  }
  // Bytes left over mean that the count and the size in the end record disagree.
  if (in.Offset() != cd_end_) ArchiveFault("中央目录的大小与条目不符");
}

// Returns the reason for a refusal, or an empty string when the entry can be unpacked. CheckedZip
// asks for each entry before anything is written, and ReadEntry asks again for its own.
std::string ZipReader::Unsupported(const ZipEntry& entry) {
  if (entry.IsEncrypted()) return "条目已加密，无法解压";
  // Folders return before the method is looked at, since no data of theirs is ever unpacked.
  if (entry.IsDirectory()) {
    if (entry.uncompressed_size != 0) return "文件夹条目带有数据";
    return {};
  }
  if (entry.method != 0 && entry.method != 8) {
    std::string text = "不支持的压缩方法 " + std::to_string(entry.method);
    if (const char* name = MethodName(entry.method)) text += std::string("（") + name + "）";
    return text;
  }
  // The stored branch of ReadEntry copies exactly compressed_size bytes, so unequal sizes could
  // never verify.
  if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size)
    return "数据已损坏（存储条目的大小不一致）";
  return {};
}

// Makes sure that each entry lies ahead of the central directory and that no two claim the same
// bytes. An entry at 0 with 100 compressed bytes covers 0 to 130: a neighbour at 130 passes, one
// at 120 is refused.
void ZipReader::CheckLayout() const {
  struct Span {
    uint64_t begin, end;
    const ZipEntry* entry;
  };
  std::vector<Span> spans;
  spans.reserve(entries_.size());
  for (const ZipEntry& e : entries_) {
    // A lower bound of the entry's extent: header plus data; its name length is checked when
    // the local header is read.
    if (e.local_header_offset > cd_offset_ || cd_offset_ - e.local_header_offset < kLocalSize ||
        e.compressed_size > cd_offset_ - e.local_header_offset - kLocalSize)
      EntryFault(e, "数据位置超出压缩包（压缩包已截断或损坏）");
    spans.push_back({e.local_header_offset, e.local_header_offset + kLocalSize + e.compressed_size, &e});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // After sorting by start, comparing neighbours is enough: if each begins at or after the end of
  // the one before, no two can overlap. Two entries with the same offset are caught as well,
  // because a span has at least 30 bytes.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) EntryFault(*spans[i].entry, "数据与其他条目重叠");
  }
}

// Checks the local header against the directory entry and returns where the data begins. It
// borrows buffers.input for the name, so it has to run before compressed data is loaded there.
// `described` reports whether a data descriptor follows the data.
uint64_t ZipReader::DataStart(const ZipEntry& entry, ZipReadBuffers& buffers, bool& described) const {
  uint64_t offset = entry.local_header_offset;
  if (offset > cd_offset_ || cd_offset_ - offset < kLocalSize)
    EntryFault(entry, "本地文件头的位置无效（压缩包已截断或损坏）");
  unsigned char h[kLocalSize];
  source_.ReadAt(offset, h, kLocalSize);
  if (Get32(h) != kLocalSig) EntryFault(entry, "找不到本地文件头（压缩包已损坏）");
  uint16_t flags = Get16(h + 6);
  uint16_t method = Get16(h + 8);
  uint16_t name_len = Get16(h + 26);
  uint16_t extra_len = Get16(h + 28);
  if ((flags & 0x0001) != 0) EntryFault(entry, "条目已加密，无法解压");
  described = (flags & 0x0008) != 0;
  if (method != entry.method) EntryFault(entry, "本地文件头与中央目录不符（压缩包已损坏）");
  uint64_t room = cd_offset_ - offset - kLocalSize;
  if (name_len + static_cast<uint64_t>(extra_len) > room)
    EntryFault(entry, "本地文件头不完整（压缩包已截断或损坏）");
  // The local name must be the one the central directory lists: otherwise the file written
  // would not be the one the directory promised.
  if (name_len != entry.raw_name.size()) EntryFault(entry, "本地文件头与中央目录不符（压缩包已损坏）");
  if (name_len > 0) {
    source_.ReadAt(offset + kLocalSize, buffers.input.get(), name_len);
    if (std::memcmp(buffers.input.get(), entry.raw_name.data(), name_len) != 0)
      EntryFault(entry, "本地文件头与中央目录不符（压缩包已损坏）");
  }
  // The extra length comes from the local header because it may differ from the directory's. A
  // header at 1000 with a name of 8 and extra data of 20 puts the data at 1058.
  uint64_t start = offset + kLocalSize + name_len + extra_len;
  // The room check above keeps `start` at or below `cd_offset_`, so this cannot wrap.
  if (entry.compressed_size > cd_offset_ - start)
    EntryFault(entry, "数据不完整（压缩包已截断或损坏）");
  return start;
}

void ZipReader::CheckDescriptor(const ZipEntry& entry, uint64_t data_end) const {
  // Writers differ in its form: the signature is optional, and the sizes take 8 bytes each
  // when the entry is ZIP64 (which writers decide each their own way). Any form that agrees
  // with the central directory will do.
  unsigned char d[24] = {};
  // Near the central directory fewer than 24 bytes may remain; the forms take 12, 16, 20 or 24,
  // and each test below checks `have` first.
  size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof d, cd_offset_ - data_end));
  source_.ReadAt(data_end, d, have);
  // The form without a signature is tried even when one seems present, since the first four bytes
  // could be a checksum of that same value.
  for (size_t sig : {size_t{4}, size_t{0}}) {
    if (sig == 4 && Get32(d) != kDescriptorSig) continue;
    if (have >= sig + 12 && Get32(d + sig) == entry.crc32 &&
        Get32(d + sig + 4) == entry.compressed_size && Get32(d + sig + 8) == entry.uncompressed_size)
      return;
    if (have >= sig + 20 && Get32(d + sig) == entry.crc32 &&
        Get64(d + sig + 4) == entry.compressed_size && Get64(d + sig + 12) == entry.uncompressed_size)
      return;
  }
  EntryFault(entry, "数据描述符与中央目录不符（压缩包已损坏）");
}

// Streams one entry into `sink` piece by piece. Total size and checksum are known only at the end,
// so the sink may already hold data when this throws; the caller must then drop it, as Unpack does
// with Discard.
void ZipReader::ReadEntry(const ZipEntry& entry, ZipSink& sink, ZipReadBuffers& buffers) const {
  std::string unsupported = Unsupported(entry);
  if (!unsupported.empty()) EntryFault(entry, unsupported);
  // Folders too: their local header must confirm the name before one is made.
  bool described = false;
  uint64_t pos = DataStart(entry, buffers, described);
  if (entry.IsDirectory()) return;
  // Before any data goes out: a descriptor at odds with the directory means the archive was
  // damaged or spliced, whatever the data turns out to hold.
  if (described) CheckDescriptor(entry, pos + entry.compressed_size);
  uint64_t input_left = entry.compressed_size;
  uint64_t written = 0;
  uint32_t crc = 0;
  unsigned char* out = buffers.output.get();

  if (entry.method == 0) {
    while (input_left > 0) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(input_left, ZipReadBuffers::kOutputSize));
      // Stored data needs no second buffer: it is read into the output buffer and passed on from
      // there.
      source_.ReadAt(pos, out, piece);
      pos += piece;
      input_left -= piece;
      crc = Crc32(crc, out, piece);
      sink.Write(out, piece);
      written += piece;
    }
  } else {
    z_stream z{};
    // Negative window bits select raw deflate data, which is how ZIP stores it, without a zlib
    // header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) EntryFault(entry, "解压缩程序无法启动（内存不足）");
    // Frees the inflate state on the throwing paths as well; declared after the successful start,
    // so it never ends a stream that was not set up.
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&z};
    bool finished = false;
    while (!finished) {
      // Refills only once inflate has used up the previous piece, because the new one overwrites
      // the same buffer.
      if (z.avail_in == 0 && input_left > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(input_left, ZipReadBuffers::kInputSize));
        source_.ReadAt(pos, buffers.input.get(), piece);
        pos += piece;
        input_left -= piece;
        z.next_in = buffers.input.get();
        z.avail_in = static_cast<uInt>(piece);
      }
      z.next_out = out;
      z.avail_out = static_cast<uInt>(ZipReadBuffers::kOutputSize);
      int rc = inflate(&z, Z_NO_FLUSH);
      size_t produced = ZipReadBuffers::kOutputSize - z.avail_out;
      // Tested before the write, so the sink never gets more than the declared size. With 100
      // declared, 90 written and 20 produced, 20 exceeds the remaining 10 and this piece is not
      // passed on.
      if (produced > entry.uncompressed_size - written) EntryFault(entry, "数据已损坏（解压后大小不符）");
      if (produced > 0) {
        crc = Crc32(crc, out, produced);
        sink.Write(out, produced);
        written += produced;
      }
      if (rc == Z_STREAM_END) {
        finished = true;
      } else if (rc == Z_BUF_ERROR && z.avail_in == 0 && input_left == 0) {
        // Z_BUF_ERROR alone only means that no progress was possible; it is fatal here because
        // there is no input left to supply.
        EntryFault(entry, "压缩数据不完整（压缩包已截断或损坏）");
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        EntryFault(entry, "压缩数据已损坏");
      } else if (rc == Z_OK && produced == 0 && z.avail_in == 0 && input_left == 0) {
        EntryFault(entry, "压缩数据不完整（压缩包已截断或损坏）");
      }
    }
    // The deflate stream ended before the declared compressed size was used up.
    if (z.avail_in != 0 || input_left != 0) EntryFault(entry, "数据已损坏（压缩大小不符）");
  }
  // The loop rules out too much output; this catches too little.
  if (written != entry.uncompressed_size) EntryFault(entry, "数据已损坏（解压后大小不符）");
  if (crc != entry.crc32) EntryFault(entry, "数据已损坏（CRC-32 校验不符）");
}

}  // namespace qv
