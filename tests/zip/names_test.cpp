// Entry names and times from the central directory's fields and extra fields.
#include <gtest/gtest.h>
#include <zlib.h>

#include "base/little_endian.h"
#include "zip/zip_names.h"
#include "zip/zip_reader.h"
#include "zip_test_util.h"

// GCC 12 at -O3 warns wrongly about joining short strings (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace qv::ziptest {
namespace {

std::string Le32(uint32_t v) {
  std::string out;
  AppendLittleEndian32(out, v);
  return out;
}

std::string UnicodePath(const std::string& stored, const std::string& utf8, bool matching) {
  uint32_t check = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())));
  return ExtraField(0x7075, std::string(1, '\1') + Le32(matching ? check : check ^ 1) + utf8);
}

ZipEntry ReadOne(const BuiltEntry& entry) {
  std::string archive = BuildZip({entry});
  MemoryZipSource source(archive.data(), archive.size());
  ZipReader reader(source);
  EXPECT_EQ(reader.Entries().size(), 1u);
  return reader.Entries().at(0);
}

struct NameCase {
  BuiltEntry entry;
  const char* expected;
  const char* fault;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.fault; }

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, DecodesAsExpected) {
  EXPECT_EQ(ReadOne(GetParam().entry).name, GetParam().expected) << GetParam().fault;
}

BuiltEntry Named(std::string name, uint16_t flags, uint16_t made_by, std::string extra = {}) {
  BuiltEntry e{std::move(name), "x"};
  e.flags = flags;
  e.made_by = made_by;
  e.central_extra = std::move(extra);
  return e;
}

const std::string kLatin1Name = "caf\xE9.txt";  // no valid UTF-8

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    ::testing::Values(
        NameCase{Named("中文.txt", 0x0800, 0x0014), "中文.txt", "UTF-8 flag"},
        NameCase{Named("中文.txt", 0, 0x031E), "中文.txt", "Unix tools write UTF-8 without the flag"},
        NameCase{Named(kLatin1Name, 0, 0x0014, UnicodePath(kLatin1Name, "café.txt", true)), "café.txt",
                 "Info-ZIP Unicode Path field"},
        NameCase{Named("plain.txt", 0, 0x0014, UnicodePath("other.txt", "evil/../x", false)), "plain.txt",
                 "a Unicode Path field for another name is ignored"},
        NameCase{Named("ascii/name.txt", 0, 0x0B14), "ascii/name.txt", "ASCII needs no decoding"},
        // The package's code page (936 in these builds), on every machine: wine's OEM page is
        // 437, where these bytes would read as box-drawing characters.
        NameCase{Named("\xD6\xD0\xCE\xC4.txt", 0, 0x0014), "中文.txt",
                 "an unflagged name from Chinese Windows is read in the package's code page, not the machine's"},
        NameCase{Named("\xB0\xB2\xD7\xB0/\x81\x5C.txt", 0, 0x0B14), "安装/乗.txt",
                 "a GBK second byte 0x5C is no folder separator"},
        NameCase{Named("\xD6\xD0\xCE\xC4.txt", 0, 0x031E), "中文.txt",
                 "an unflagged name from Unix that is not UTF-8 is read in the package's code page"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

#ifndef _WIN32
// Without the flag, names from Windows are code page 936 here; bytes that are not GBK fall back
// to code page 437, which maps every byte.
TEST(EntryNameLinux, LegacyNamesFromWindowsAreGbkThenCp437) {
  EXPECT_EQ(DecodeLegacyEntryName("\xD6\xD0\xCE\xC4.txt", 0), "中文.txt");
  EXPECT_EQ(DecodeLegacyEntryName("\x81\x5C.txt", 11), "乗.txt") << "0x5C as the second byte";
  EXPECT_EQ(DecodeLegacyEntryName("\xFF\x80", 0), "\xC2\xA0\xC3\x87") << "not GBK: code page 437";
}
#endif

TEST(EntryTimes, ExtraFieldsGiveUtcTimes) {
  BuiltEntry ut = Named("ut.txt", 0, 0x031E, ExtraField(0x5455, std::string(1, '\1') + Le32(1614834368)));
  ZipEntry e = ReadOne(ut);
  EXPECT_TRUE(e.time.has_utc);
  EXPECT_EQ(e.time.utc_seconds, 1614834368);

  // NTFS: 100 ns units since 1601; 2021-03-04 05:06:08.5 UTC.
  uint64_t ticks = (1614834368ull * 10000000ull) + 5000000ull + 116444736000000000ull;
  std::string times = Le32(static_cast<uint32_t>(ticks)) + Le32(static_cast<uint32_t>(ticks >> 32));
  std::string ntfs = Le32(0) + std::string("\1\0\x18\0", 4) + times + times + times;
  e = ReadOne(Named("ntfs.txt", 0, 0x0A14, ExtraField(0x000a, ntfs)));
  EXPECT_TRUE(e.time.has_utc);
  EXPECT_EQ(e.time.utc_seconds, 1614834368);
  EXPECT_EQ(e.time.nanoseconds, 500000000u);

  e = ReadOne(Named("dos.txt", 0, 0x0014));
  EXPECT_FALSE(e.time.has_utc) << "only the DOS local time";
  EXPECT_EQ(e.time.dos_date, 0x5264);
}

TEST(EntryZip64, MissingZip64FieldFailsNamingTheEntry) {
  std::string archive = BuildZip({{"big.bin", "data"}});
  // Mark the central record's compressed size as "in the ZIP64 field", which is absent.
  size_t central = archive.find(std::string("PK\1\2", 4));
  archive.replace(central + 20, 4, std::string(4, '\xFF'));
  MemoryZipSource source(archive.data(), archive.size());
  try {
    ZipReader reader(source);
    FAIL() << "read a record whose size is missing";
  } catch (const ZipError& e) {
    EXPECT_NE(std::string(e.what()).find("big.bin"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qv::ziptest
