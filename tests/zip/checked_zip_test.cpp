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

// `count` small entries, 100 to a folder; the data names the entry.
std::vector<BuiltEntry> ManyEntries(int count, int per_folder = 100) {
  std::vector<BuiltEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "res/f%04d/e%05d.txt", i / per_folder, i);
    BuiltEntry e{name, name};
    e.deflate = i % 2 == 0;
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

// Archives of many entries: every file lands with its own data whichever worker took it;
// where two names are one file on this system, the later entry's data is what stays.
struct ScaleCase {
  const char* fault;
  int entries;
  int per_folder;  // more than a worker takes at a time splits a folder between workers
  bool folded_duplicate;
};

class ManyEntriesTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ManyEntriesTest, UnpackEveryFile) {
  const ScaleCase& c = GetParam();
  std::vector<BuiltEntry> entries = ManyEntries(c.entries, c.per_folder);
  if (c.folded_duplicate) {
    entries.insert(entries.begin() + 3, BuiltEntry{"Dup/Name.txt", "first"});
    entries.push_back(BuiltEntry{"dup/NAME.txt", "second"});
  }
  ScratchDir dir;
  const fs::path file = dir.Path() / "p.zip";
  WriteBytes(file, BuildZip(entries));
  ArchiveFile archive(Utf8Path(file));
  CheckedZip checked(archive);
  EXPECT_EQ(checked.SameFileTwice(), c.folded_duplicate && kWindowsNameRules);
  const fs::path target = dir.Path() / "Client";
  ExtractZip(checked, Utf8Path(target));
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::u8string rel = fs::relative(e.path(), target).generic_u8string();
    const std::string name(rel.begin(), rel.end());
    if (name.rfind("res/", 0) == 0) {
      ASSERT_EQ(ReadBytes(e.path()), name);
    }
  }
  if (!c.folded_duplicate) {
    EXPECT_EQ(files, c.entries);
  } else if (kWindowsNameRules) {
    EXPECT_EQ(files, c.entries + 1);
    EXPECT_EQ(ReadBytes(target / "Dup" / "Name.txt"), "second");
  } else {
    EXPECT_EQ(files, c.entries + 2);
    EXPECT_EQ(ReadBytes(target / "Dup" / "Name.txt"), "first");
    EXPECT_EQ(ReadBytes(target / "dup" / "NAME.txt"), "second");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scale, ManyEntriesTest,
    ::testing::Values(ScaleCase{"many folders, several workers", 3000, 100, false},
                      ScaleCase{"folders larger than one worker's share", 3000, 700, false},
                      ScaleCase{"a name folded alike among 30,000 entries", 30000, 100, true}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

}  // namespace
}  // namespace qv::ziptest
