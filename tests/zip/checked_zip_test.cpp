// The archive checked once: the directory is read once for the checks and the unpack, the
// checks can be stopped, and archives of many entries unpack folder by folder on several
// workers, names that fold alike included.
#include <gtest/gtest.h>

#include <cstdio>

#include "zip/file_digest.h"
#include "zip/zip_extract.h"
#include "zip/zip_fs.h"
#include "zip/zip_names.h"
#include "zip_test_util.h"

namespace qv::ziptest {
namespace {

namespace fs = std::filesystem;

// `count` small entries, 100 to a folder; the data names the entry, every other one deflated
// where asked.
std::vector<BuiltEntry> ManyEntries(int count, int per_folder = 100, bool deflate = true) {
  std::vector<BuiltEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "res/f%04d/e%05d.txt", i / per_folder, i);
    BuiltEntry e{name, name};
    e.deflate = deflate && i % 2 == 0;
    entries.push_back(std::move(e));
  }
  return entries;
}

TEST(CheckedZip, TheDirectoryIsReadOnceForTheChecksAndTheUnpack) {
  const std::string archive = BuildZip(ManyEntries(40, 7));
  MemoryZipSource memory(archive.data(), archive.size());
  CountingSource source(memory, DirectoryOffset(archive));
  CheckedZip checked(source);
  EXPECT_EQ(source.DirectoryReads(), 1);
  ASSERT_EQ(checked.Items().size(), 40u);
  EXPECT_EQ(checked.Items()[8].parts, (std::vector<std::string>{"res", "f0001", "e00008.txt"}));
  EXPECT_EQ(checked.Summary().entry_count, 40);
  ScratchDir dir;
  ExtractZip(checked, Utf8Path(dir.Path() / "Client"));
  EXPECT_EQ(source.DirectoryReads(), 1) << "the unpack read the directory again";
  EXPECT_EQ(ReadBytes(dir.Path() / "Client" / "res" / "f0005" / "e00039.txt"), "res/f0005/e00039.txt");
}

// When the stop request turns true: from its first question, or once the directory is being
// read (a directory of thousands of entries takes a while to check).
struct StopCase {
  const char* fault;
  bool from_the_start;
};

class CheckStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CheckStop, EndsTheChecks) {
  const std::string archive = BuildZip(ManyEntries(5000));
  MemoryZipSource memory(archive.data(), archive.size());
  CountingSource source(memory, DirectoryOffset(archive));
  int asks = 0, asks_after_true = 0;
  bool stopping = GetParam().from_the_start;
  source.on_read = [&](uint64_t offset, size_t) {
    if (offset == DirectoryOffset(archive)) stopping = true;
  };
  auto stop = [&] {
    ++asks;
    if (stopping) ++asks_after_true;
    return stopping;
  };
  EXPECT_THROW(CheckedZip(source, stop), ExtractStopped);
  EXPECT_EQ(asks_after_true, 1) << "went on after the stop";
  EXPECT_EQ(source.DirectoryReads(), GetParam().from_the_start ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CheckStop,
    ::testing::Values(StopCase{"stopped before the directory is read", true},
                      StopCase{"stopped while the directory is read and checked", false}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(CheckStop, EndsTheDigest) {
  const std::string data(3 * 1024 * 1024 + 5, 'x');
  MemoryZipSource memory(data.data(), data.size());
  CountingSource source(memory, 1);
  int reads = 0;
  source.on_read = [&](uint64_t, size_t) { ++reads; };
  EXPECT_THROW(SourceSha256Hex(source, "p.zip", [&] { return reads > 0; }), ExtractStopped);
  EXPECT_EQ(reads, 1) << "read on after the stop";
  EXPECT_EQ(SourceSha256Hex(source, "p.zip", [] { return false; }), SourceSha256Hex(memory, "p.zip"));
}

// Two names among 60,000 entries that may be one file: found in one pass, whatever their
// distance; where they are one file on this system the unpack keeps the later entry's data.
struct DuplicateCase {
  const char* fault;
  const char* first;
  const char* second;
  bool one_file_on_windows;
  bool one_file_elsewhere;
};

class FoldedNames : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(FoldedNames, AreFoundAmongTensOfThousands) {
  const DuplicateCase& c = GetParam();
  std::vector<BuiltEntry> entries = ManyEntries(60000, 100, false);
  entries.insert(entries.begin() + 1, BuiltEntry{c.first, "first"});
  entries.push_back(BuiltEntry{c.second, "second"});
  const std::string archive = BuildZip(entries);
  MemoryZipSource source(archive.data(), archive.size());
  const bool one_file = kWindowsNameRules ? c.one_file_on_windows : c.one_file_elsewhere;
  EXPECT_EQ(CheckedZip(source).SameFileTwice(), one_file);

  ScratchDir dir;
  const std::string small = BuildZip({{"other.txt", "o"}, {c.first, "first"}, {c.second, "second"}});
  MemoryZipSource small_source(small.data(), small.size());
  ExtractZip(CheckedZip(small_source), Utf8Path(dir.Path()));
  EXPECT_EQ(ReadBytes(dir.Path() / PathFromUtf8(c.first)), one_file ? "second" : "first");
}

INSTANTIATE_TEST_SUITE_P(
    Names, FoldedNames,
    ::testing::Values(DuplicateCase{"the same name twice", "Dup/Name.txt", "Dup/Name.txt", true, true},
                      DuplicateCase{"another letter case", "Dup/Name.txt", "dup/NAME.txt", true, false},
                      DuplicateCase{"the other separator and a way round", "Dup/Name.txt",
                                    "Dup\\x\\..\\Name.txt", true, true},
                      DuplicateCase{"a letter case beyond ASCII", "Dup/\xC3\x89t\xC3\xA9.txt",
                                    "dup/\xC3\xA9T\xC3\x89.TXT", true, false}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// Every file lands with its own data whichever worker took it.
struct WorkersCase {
  const char* fault;
  int entries;
  int per_folder;  // more than a worker takes at a time splits a folder between workers
};

class Workers : public ::testing::TestWithParam<WorkersCase> {};

TEST_P(Workers, UnpackEveryFileWithItsData) {
  const WorkersCase& c = GetParam();
  const std::string archive = BuildZip(ManyEntries(c.entries, c.per_folder));
  MemoryZipSource source(archive.data(), archive.size());
  ScratchDir dir;
  ExtractZip(CheckedZip(source), Utf8Path(dir.Path()));
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::u8string rel = fs::relative(e.path(), dir.Path()).generic_u8string();
    ASSERT_EQ(ReadBytes(e.path()), std::string(rel.begin(), rel.end()));
  }
  EXPECT_EQ(files, c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, Workers,
    ::testing::Values(WorkersCase{"folders shared out to several workers", 600, 40},
                      WorkersCase{"a folder larger than one worker's share", 700, 700}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

}  // namespace
}  // namespace qv::ziptest
