/*
 * Builds ZIP archives byte by byte in memory, with optional defects, and moves files and folder
 * trees between disk and strings so that tests can compare them. BuildZip writes local headers and
 * data first, then the central directory and a 22-byte end record without a comment. WithZip64End
 * and DirectoryOffset find their fields by counting back from the end of that archive, so they
 * depend on this exact layout. ScratchDir ties a temporary folder to an object's lifetime, and
 * ReadTree flattens a folder into a map.
 */
#include "zip_test_util.h"

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/little_endian.h"

namespace qv::ziptest {

namespace fs = std::filesystem;

namespace {

// ZIP method 8 stores a bare deflate stream, hence the negative window bits, which leave out the
// zlib header and checksum.
std::string RawDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so a single deflate call with Z_FINISH can consume the whole input;
  // total_out then trims the buffer.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// The length field has 16 bits, so data may hold at most 65535 bytes. Id 1 with data "ab" gives 01
// 00 02 00 61 62.
std::string ExtraField(uint16_t id, const std::string& data) {
  std::string out;
  AppendLittleEndian16(out, id);
  AppendLittleEndian16(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

std::string BuildZip(const std::vector<BuiltEntry>& entries) {
  std::string archive, central;
  for (const BuiltEntry& e : entries) {
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // One flipped bit guarantees a mismatch with the data. The headers and an undamaged descriptor
    // still agree with each other, as they all take this value.
    if (e.bad_crc) crc ^= 0x00010000;
    std::string payload = e.deflate ? RawDeflate(e.data) : e.data;
    uint16_t method = e.deflate ? 8 : 0;
    uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 0x0008 : 0));
    // Taken before the local header is appended, because the central record must point at that
    // header's first byte.
    uint32_t offset = static_cast<uint32_t>(archive.size());
    // DOS format with seconds halved: 5 << 11 | 6 << 5 | 4 is 0x28C4. Years count from 1980: 41 <<
    // 9 | 3 << 5 | 4 is 0x5264.
    const uint16_t time = 0x28C4, date = 0x5264;  // 2021-03-04 05:06:08
    AppendLittleEndian32(archive, 0x04034b50);
    AppendLittleEndian16(archive, 20);
    AppendLittleEndian16(archive, flags);
    AppendLittleEndian16(archive, method);
    AppendLittleEndian16(archive, time);
    AppendLittleEndian16(archive, date);
    // With a descriptor, the CRC and both sizes are zero here, and the central record still
    // carries the real values.
    AppendLittleEndian32(archive, e.descriptor ? 0 : crc);
    AppendLittleEndian32(archive, e.descriptor ? 0 : static_cast<uint32_t>(payload.size()));
    AppendLittleEndian32(archive, e.descriptor ? 0 : static_cast<uint32_t>(e.data.size()));
    AppendLittleEndian16(archive, static_cast<uint32_t>(e.name.size()));
    AppendLittleEndian16(archive, 0);
    archive += e.name;
    archive += payload;
    if (e.descriptor) {
      if (e.descriptor_signature) AppendLittleEndian32(archive, 0x08074b50);
      // The XOR masks touch the descriptor alone, so a nonzero mask makes it disagree with the
      // central record; zero leaves the value as it is.
      AppendLittleEndian32(archive, crc ^ e.descriptor_crc_xor);
      AppendLittleEndian32(archive, static_cast<uint32_t>(payload.size()) ^ e.descriptor_packed_xor);
      // High half of an 8-byte size, zero because sizes here are kept to 32 bits.
      if (e.descriptor_zip64) AppendLittleEndian32(archive, 0);
      AppendLittleEndian32(archive, static_cast<uint32_t>(e.data.size()) ^ e.descriptor_unpacked_xor);
      if (e.descriptor_zip64) AppendLittleEndian32(archive, 0);
    }
    AppendLittleEndian32(central, 0x02014b50);
    AppendLittleEndian16(central, e.made_by);
    AppendLittleEndian16(central, 20);
    AppendLittleEndian16(central, flags);
    AppendLittleEndian16(central, method);
    AppendLittleEndian16(central, time);
    AppendLittleEndian16(central, date);
    AppendLittleEndian32(central, crc);
    AppendLittleEndian32(central, static_cast<uint32_t>(payload.size()));
    AppendLittleEndian32(central, static_cast<uint32_t>(e.data.size()));
    AppendLittleEndian16(central, static_cast<uint32_t>(e.name.size()));
    AppendLittleEndian16(central, static_cast<uint32_t>(e.central_extra.size()));
    AppendLittleEndian16(central, 0);
    AppendLittleEndian16(central, e.disk_start);
    AppendLittleEndian16(central, 0);
    uint32_t dos_attributes = (e.unix_mode & 0170000) == 0040000 ? 0x10 : 0;
    // A high byte of 3 in made_by means Unix, whose mode goes in the upper 16 bits: 0100644
    // becomes 0x81A40000, and folder mode 0040755 becomes 0x41ED0010. Other systems get the DOS
    // attributes alone.
    AppendLittleEndian32(central, (e.made_by >> 8) == 3 ? (e.unix_mode << 16) | dos_attributes : dos_attributes);
    AppendLittleEndian32(central, offset);
    central += e.name;
    central += e.central_extra;
  }
  uint32_t cd_offset = static_cast<uint32_t>(archive.size());
  archive += central;
  AppendLittleEndian32(archive, 0x06054b50);
  AppendLittleEndian16(archive, 0);
  AppendLittleEndian16(archive, 0);
  AppendLittleEndian16(archive, static_cast<uint32_t>(entries.size()));
  AppendLittleEndian16(archive, static_cast<uint32_t>(entries.size()));
  AppendLittleEndian32(archive, static_cast<uint32_t>(central.size()));
  AppendLittleEndian32(archive, cd_offset);
  AppendLittleEndian16(archive, 0);
  return archive;
}

namespace {

// Going through unsigned char keeps bytes of 0x80 and above from sign-extending into the higher
// bits. The caller must ensure that four bytes exist at the position.
uint32_t Read32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

void Append64(std::string& out, uint64_t value) {
  AppendLittleEndian32(out, static_cast<uint32_t>(value));
  AppendLittleEndian32(out, static_cast<uint32_t>(value >> 32));
}

}  // namespace

std::string WithZip64End(const std::string& archive, const Zip64End& form) {
  // The end record is 22 bytes when it has no comment; a shorter archive would make this
  // subtraction wrap.
  size_t end = archive.size() - 22;
  // These four bytes hold two 16-bit entry counts, and the mask keeps the first.
  uint32_t count = Read32(archive, end + 8) & 0xFFFF;
  uint32_t cd_size = Read32(archive, end + 12);
  uint32_t cd_offset = Read32(archive, end + 16);
  std::string out = archive.substr(0, end);
  uint64_t end64 = out.size();
  if (!form.without_zip64) {
    AppendLittleEndian32(out, 0x06064b50);
    // The ZIP64 end record takes 56 bytes, less 12 for its signature and this size field.
    Append64(out, 44);  // size of the rest of the record
    AppendLittleEndian16(out, 45);
    AppendLittleEndian16(out, 45);
    AppendLittleEndian32(out, form.end64_disk);
    AppendLittleEndian32(out, form.end64_cd_disk);
    Append64(out, count);
    Append64(out, count);
    Append64(out, cd_size);
    Append64(out, cd_offset);
    AppendLittleEndian32(out, 0x07064b50);
    AppendLittleEndian32(out, form.locator_disk);
    // The misplaced form lands just after the record's signature, so no signature is found at the
    // target.
    Append64(out, end64 + (form.locator_misplaced ? 4 : 0));
    AppendLittleEndian32(out, form.locator_disks);
  }
  bool minus_one = form.end_disk == 0xFFFF;
  AppendLittleEndian32(out, 0x06054b50);
  AppendLittleEndian16(out, form.end_disk);
  AppendLittleEndian16(out, form.end_cd_disk);
  AppendLittleEndian16(out, minus_one ? 0xFFFF : count);
  AppendLittleEndian16(out, minus_one ? 0xFFFF : count);
  AppendLittleEndian32(out, minus_one ? 0xFFFFFFFF : cd_size);
  AppendLittleEndian32(out, minus_one ? 0xFFFFFFFF : cd_offset);
  AppendLittleEndian16(out, 0);
  return out;
}

// The offset field starts 16 bytes into the 22-byte end record, thus 6 from the end: byte 116 of a
// 122-byte archive.
uint64_t DirectoryOffset(const std::string& archive) { return Read32(archive, archive.size() - 6); }

// Going through u8string makes the path read the bytes as UTF-8 instead of the platform's narrow
// encoding.
fs::path PathFromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Path(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void WriteBytes(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A failed open ends here too, since it leaves the stream in a failed state.
  if (!out) throw std::runtime_error("cannot write " + Utf8Path(path));
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScratchDir::ScratchDir() {
  // Shared by all instances in the process and atomic, so objects created on different threads get
  // different numbers.
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string name = "qv-zip-test-";
  // Several test programs run at once: the clock and a random number keep their folders apart.
  name.append(std::to_string(stamp)).append(1, '-').append(std::to_string(std::random_device{}()));
  name.append(1, '-').append(std::to_string(counter++));
  path_ = fs::temp_directory_path() / name;
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only files would stop the removal on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Setting permissions follows links, so links are skipped to leave their targets, perhaps
    // outside this folder, unchanged.
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::u8string generic = fs::relative(it->path(), root).generic_u8string();
    std::string rel(generic.begin(), generic.end());
    // Built by append: GCC 12 at -O3 warns wrongly about assigning short literals here.
    std::string& value = tree[rel];
    // Must come before the folder test, which follows links and would report a link to a folder as
    // "D".
    if (it->is_symlink()) {
      value.append(1, 'L');
    } else if (it->is_directory()) {
      value.append(1, 'D');
    } else {
      // The prefix tells an empty file, "F", from a folder, "D"; a file holding "hi" becomes
      // "Fhi".
      value.append(1, 'F');
      value.append(ReadBytes(it->path()));
    }
  }
  return tree;
}

fs::path ToolArchiveDir() {
  // The environment variable overrides the path of the same name fixed at build time.
  if (const char* dir = std::getenv("QV_ZIP_ARCHIVES")) return PathFromUtf8(dir);
  return PathFromUtf8(QV_ZIP_ARCHIVES);
}

}  // namespace qv::ziptest
