// Archives made by real tools (make_archives.py): unpacked trees must equal what was packed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "zip/file_digest.h"
#include "zip/zip_extract.h"
#include "zip/zip_fs.h"
#include "zip/zip_reader.h"
#include "zip_test_util.h"

namespace qv::ziptest {
namespace {

namespace fs = std::filesystem;

// One tab-separated manifest row. A folder row ("D") fills only kind and path and keeps the
// defaults for the rest; a file row ("F") fills all six fields.
struct ManifestLine {
  std::string kind, path, crc;
  uint64_t size = 0;
  bool executable = false;
  std::string mtime;
};

// A missing manifest is a non-fatal failure here and gives an empty list, which the caller must
// reject, or its loop would compare nothing. Each row needs at least a kind and a path, and an "F"
// row needs six fields with a decimal size, since std::stoull throws on text that is no number.
// The file is opened in binary, so its lines must end in a bare LF: on a folder row a CR would
// become part of the path.
std::vector<ManifestLine> ReadManifest(const std::string& name) {
  std::ifstream in(ToolArchiveDir() / name, std::ios::binary);
  EXPECT_TRUE(in) << "missing " << name;
  std::vector<ManifestLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    std::vector<std::string> f;
    std::stringstream s(text);
    std::string field;
    while (std::getline(s, field, '\t')) f.push_back(field);
    ManifestLine line;
    line.kind = f[0];
    line.path = f[1];
    if (line.kind == "F") {
      line.size = std::stoull(f[2]);
      line.crc = f[3];
      line.executable = f[4] == "1";
      line.mtime = f[5];
    }
    lines.push_back(line);
  }
  return lines;
}

// Pads to eight lowercase hex digits because the result is compared with the manifest as text: a
// CRC of 0x1A gives "0000001a", and empty data gives "00000000".
std::string CrcHex(const std::string& data) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx",
                crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  return text;
}

// The file clock's epoch is not fixed by C++17, so the time is carried over as a distance from
// now: a file written 100 s ago gives -100 s, which is added to the system clock's now. The two
// clocks are read moments apart and the result is cut to whole seconds, so it can be a second off;
// callers must compare with a tolerance.
int64_t MtimeSeconds(const fs::path& path) {
  auto sys = std::chrono::system_clock::now() +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                 fs::last_write_time(path) - fs::file_time_type::clock::now());
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Several archives may share one manifest: the same tree packed by different tools must unpack to
// the same result.
struct ToolCase {
  const char* archive;
  const char* manifest;
  const char* fault;  // what a failure here points to
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ToolCase; without it a failure would print the struct's raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.archive; }

class ToolArchiveTest : public ::testing::TestWithParam<ToolCase> {};

// Compares in both directions. Each manifest row must be found in the unpacked tree, and matched
// rows are removed from it, so whatever remains at the end was unpacked without being listed.
TEST_P(ToolArchiveTest, UnpacksToThePackedTree) {
  const ToolCase& c = GetParam();
  ScratchDir out;
  fs::path target = out.Path() / "Client";
  ASSERT_NO_THROW(ExtractZipFile(Utf8Path(ToolArchiveDir() / c.archive), Utf8Path(target))) << c.fault;
  auto tree = ReadTree(target);
  auto expected = ReadManifest(c.manifest);
  ASSERT_FALSE(expected.empty());
  for (const ManifestLine& line : expected) {
    SCOPED_TRACE(line.path);
    auto it = tree.find(line.path);
    ASSERT_NE(it, tree.end()) << "not unpacked; " << c.fault;
    if (line.kind == "D") {
      EXPECT_EQ(it->second, "D");
      continue;
    }
    // A tree value is "D" for a folder, or 'F' followed by the file's bytes. This must stop the
    // test before substr(1) takes some other kind of value for file content.
    ASSERT_EQ(it->second[0], 'F') << "not a plain file";
    std::string data = it->second.substr(1);
    EXPECT_EQ(data.size(), line.size);
    EXPECT_EQ(CrcHex(data), line.crc) << c.fault;
    fs::path file = target / PathFromUtf8(line.path);
#ifndef _WIN32
    bool executable = (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
    EXPECT_EQ(executable, line.executable) << "executable bit";
#endif
    // "-" marks a row whose time is not checked. Two seconds allow for DOS times, which count in
    // steps of two seconds, and for the rounding in MtimeSeconds.
    if (line.mtime != "-") {
      EXPECT_NEAR(MtimeSeconds(file), std::stoll(line.mtime), 2) << "modification time";
    }
    tree.erase(it);
  }
  // The first loop skips folder rows before its erase, so they are taken out here. A folder with
  // no "D" row of its own therefore counts as unexpected.
  for (const ManifestLine& line : expected)
    if (line.kind == "D") tree.erase(line.path);
  EXPECT_TRUE(tree.empty()) << "unexpected: " << (tree.empty() ? "" : tree.begin()->first);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArchiveTest,
    ::testing::Values(
        ToolCase{"zip_deflate.zip", "basic.manifest", "Info-ZIP Deflate tree"},
        ToolCase{"zip_store.zip", "basic.manifest", "stored entries"},
        ToolCase{"zip_descriptors.zip", "basic.manifest", "data descriptors (sizes after the data)"},
        ToolCase{"zip_stream.zip", "basic.manifest", "archive written to a pipe"},
        ToolCase{"7z_deflate.zip", "basic.manifest", "7-Zip Deflate, NTFS times"},
        ToolCase{"7z_store.zip", "basic.manifest", "7-Zip stored"},
        ToolCase{"bsdtar_deflate.zip", "basic.manifest", "libarchive, ./ prefixed names"},
        ToolCase{"bsdtar_store.zip", "basic.manifest", "libarchive stored"},
        ToolCase{"py_zip64.zip", "basic.manifest", "ZIP64 extra fields on every entry, UTF-8 flag"},
        ToolCase{"zip_symlinks.zip", "links.manifest", "symbolic links become plain files with the link text"},
        ToolCase{"gbk.zip", "gbk.manifest", "code page 936 names, 0x5C as a second byte"},
        ToolCase{"stream_zip64.zip", "stream_zip64.manifest",
                 "streaming writer: end record all 0xFFFF, entries' disk numbers in ZIP64 fields"},
        ToolCase{"libarchive_eocd.zip", "libarchive_eocd.manifest",
                 "libarchive's test archive with an end record of 0xFFFF fields"}),
    [](const auto& info) {
      // Test names may not contain a dot and must be unique within the suite, so "gbk.zip" becomes
      // "gbk" and no two archives may share the part before the first dot.
      std::string name = info.param.archive;
      return name.substr(0, name.find('.'));
    });

// Both entry and reason must occur in the error's text, so rewording the reader's messages means
// changing these rows.
struct RefusalCase {
  const char* archive;
  const char* entry;
  const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.archive; }

class ToolRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// FAIL() returns from the test, so the check for the file on disk runs only after a ZipError was
// caught. An exception of another type also fails the test.
TEST_P(ToolRefusalTest, FailsNamingTheEntryAndWritesNothing) {
  const RefusalCase& c = GetParam();
  ScratchDir out;
  fs::path target = out.Path() / "Client";
  try {
    ExtractZipFile(Utf8Path(ToolArchiveDir() / c.archive), Utf8Path(target));
    FAIL() << "unpacked " << c.archive;
  } catch (const ZipError& e) {
    EXPECT_NE(std::string(e.what()).find(c.entry), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(target / c.entry));
}

// Inspection must give the same reason as unpacking, without having a target folder; the entry's
// name is not compared here.
TEST_P(ToolRefusalTest, InspectionRefusesItToo) {
  const RefusalCase& c = GetParam();
  try {
    InspectZipFile(Utf8Path(ToolArchiveDir() / c.archive));
    FAIL() << "passed " << c.archive;
  } catch (const ZipError& e) {
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolRefusalTest,
                         ::testing::Values(RefusalCase{"encrypted.zip", "secret.txt", "加密"},
                                           RefusalCase{"bzip2.zip", "b.txt", "12（BZIP2）"}),
                         [](const auto& info) {
                           std::string name = info.param.archive;
                           return name.substr(0, name.find('.'));
                         });

// More than 65,535 entries: the count is only in the ZIP64 end record.
TEST(ZipReaderTools, ReadsAllEntriesOfAZip64Directory) {
  ArchiveFile file(Utf8Path(ToolArchiveDir() / "many.zip"));
  ZipReader reader(file);
  ASSERT_EQ(reader.Entries().size(), 70000u);
  EXPECT_EQ(reader.Entries().front().name, "m/00000");
  EXPECT_EQ(reader.Entries().back().name, "m/69999");
  reader.CheckLayout();
  // Appends, so the result is right however many pieces the reader delivers the data in.
  struct Collect : ZipSink {
    std::string data;
    void Write(const unsigned char* p, size_t n) override { data.append(reinterpret_cast<const char*>(p), n); }
  } sink;
  ZipReadBuffers buffers;
  reader.ReadEntry(reader.Entries().back(), sink, buffers);
  // The entry holds one byte, the low byte of its index: 69999 = 273 * 256 + 111, so 0x6F.
  EXPECT_EQ(sink.data, std::string(1, static_cast<char>(69999 & 0xFF)));
}

// An entry of more than 4 GiB, and a header beyond 4 GiB (the archive is a sparse file).
TEST(ZipReaderTools, ReadsSizesAndOffsetsBeyondFourGiB) {
  ArchiveFile file(Utf8Path(ToolArchiveDir() / "big_offset.zip"));
  ZipReader reader(file);
  ASSERT_EQ(reader.Entries().size(), 2u);
  // 4,294,967,312 bytes; a size cut to 32 bits would read as 16. Only the small second entry is
  // unpacked below.
  EXPECT_EQ(reader.Entries()[0].uncompressed_size, (uint64_t{1} << 32) + 16);
  EXPECT_GT(reader.Entries()[1].local_header_offset, uint64_t{1} << 32);
  reader.CheckLayout();
  struct Collect : ZipSink {
    std::string data;
    void Write(const unsigned char* p, size_t n) override { data.append(reinterpret_cast<const char*>(p), n); }
  } sink;
  ZipReadBuffers buffers;
  reader.ReadEntry(reader.Entries()[1], sink, buffers);
  EXPECT_EQ(sink.data, "beyond four gigabytes\n");
}

// The total is what the free-space check before clearing compares: Info-ZIP's small.zip
// holds one.txt (420 bytes), sub/two.txt (6) and the folder sub/.
TEST(InspectZip, TotalsTheUnpackedSizesOfAToolArchive) {
  ZipSummary s = InspectZipFile(Utf8Path(ToolArchiveDir() / "small.zip"));
  // 420 + 6; the folder adds nothing to the bytes but does count as an entry.
  EXPECT_EQ(s.unpacked_bytes, 426);
  EXPECT_GE(s.entry_count, 3);
}

TEST(InspectZip, CountsSizesBeyondFourGiB) {
  ZipSummary s = InspectZipFile(Utf8Path(ToolArchiveDir() / "big_offset.zip"));
  // The 22 is the second entry's text, "beyond four gigabytes" with its newline, so the total is
  // 4,294,967,334.
  EXPECT_EQ(s.unpacked_bytes, (int64_t{1} << 32) + 16 + 22);
  EXPECT_EQ(s.entry_count, 2);
}

TEST(FileDigest, MatchesPythonsDigestOfAFileLargerThanOneRead) {
  // A SHA-256 digest is 64 hex digits; the cut drops whatever follows them in the file, such as a
  // newline.
  std::string expected = ReadBytes(ToolArchiveDir() / "digest.bin.sha256").substr(0, 64);
  std::string path = Utf8Path(ToolArchiveDir() / "digest.bin");
  EXPECT_EQ(FileSha256Hex(path), expected);
  std::string upper = expected;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF. Digits pass through unchanged.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(FileMatchesSha256(path, upper)) << "comparison must ignore case";
  EXPECT_TRUE(FileMatchesSha256(path, expected));
}

}  // namespace
}  // namespace qv::ziptest
