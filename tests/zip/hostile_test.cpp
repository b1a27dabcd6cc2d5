// Hand-made archives: names that try to leave the target, links, damage, replacement.
#include <gtest/gtest.h>

#include "base/little_endian.h"
#include "zip/file_digest.h"
#include "zip/zip_extract.h"
#include "zip/zip_names.h"
#include "zip_test_util.h"

#include <fstream>
#include <limits>

namespace qv::ziptest {
namespace {

namespace fs = std::filesystem;

// Unpacks `archive` from a scratch folder into its "Client" subfolder.
struct Unpacked {
  // Must stay declared before target, whose initializer uses it; members are initialized in
  // declaration order.
  ScratchDir dir;
  // One level below the scratch folder, so an entry that climbs out by a single ".." still lands
  // where Written can see it.
  fs::path target = dir.Path() / "Client";
  std::string error;  // empty when it succeeded

  // Runs the whole unpack during construction, so a test only inspects the result. Only ZipError
  // is turned into text; any other exception leaves the constructor and fails the test.
  explicit Unpacked(const std::string& archive) {
    fs::path file = dir.Path() / "package.zip";
    WriteBytes(file, archive);
    try {
      ExtractZipFile(Utf8Path(file), Utf8Path(target));
    } catch (const ZipError& e) {
      error = e.what();
    }
  }
  // Everything in the scratch folder except the archive itself.
  std::map<std::string, std::string> Written() const {
    // The map goes from relative path to "F" plus the contents for a file and "D" for a folder. It
    // covers the scratch folder and not just the target, so that strays beside it are noticed.
    auto tree = ReadTree(dir.Path());
    tree.erase("package.zip");
    return tree;
  }
};

// One entry name that must not be unpacked, at least under Windows name rules. The same rows drive
// both the unpack and the inspection test, which keeps the two in agreement.
struct NameCase {
  const char* name;
  // Set for names that are ordinary on other systems; there the tests demand that the entry is
  // accepted instead.
  bool refused_on_windows_only;
  const char* fault;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.fault; }

class HostileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostileNameTest, RefusedBeforeAnythingIsWritten) {
  const NameCase& c = GetParam();
  // For "CON" the flag is true, so this equals kWindowsNameRules; for "../evil.txt" it is true on
  // every system.
  bool refused = !c.refused_on_windows_only || kWindowsNameRules;
  // A harmless entry first: the refusal must come before it is written too.
  Unpacked u(BuildZip({{"first.txt", "harmless"}, {c.name, "payload"}}));
  // On systems where the name is ordinary the row still checks something: the unpack must finish
  // without an error.
  if (!refused) {
    EXPECT_EQ(u.error, "") << c.fault;
    return;
  }
  ASSERT_NE(u.error, "") << "accepted: " << c.fault;
  // The name is searched for exactly as it stands in the archive, backslashes included, and not in
  // its normalized form.
  EXPECT_NE(u.error.find(c.name), std::string::npos) << "message must name the entry: " << u.error;
  auto written = u.Written();
  // An empty target folder may already exist at the refusal, but nothing else. The streamed
  // begin() is evaluated only on failure, when the map has at least one element.
  EXPECT_TRUE(written.empty() || (written.size() == 1 && written.count("Client")))
      << "wrote " << written.begin()->first;
}

// The check run before the old client is cleared must refuse what unpacking refuses, and
// leave nothing behind.
TEST_P(HostileNameTest, InspectionRefusesItAndWritesNothing) {
  const NameCase& c = GetParam();
  ScratchDir dir;
  fs::path file = dir.Path() / "package.zip";
  WriteBytes(file, BuildZip({{"first.txt", "harmless"}, {c.name, "payload"}}));
  // Same rule as in the unpack test, so a name one of them accepts and the other refuses fails a
  // row.
  bool refused = !c.refused_on_windows_only || kWindowsNameRules;
  try {
    // Either path through the try block is a verdict: returning is right only for an accepted
    // name, and the count of 2 shows both entries were seen.
    ZipSummary s = InspectZipFile(Utf8Path(file));
    EXPECT_FALSE(refused) << "accepted: " << c.fault;
    EXPECT_EQ(s.entry_count, 2);
  } catch (const ZipError& e) {
    EXPECT_TRUE(refused) << c.fault << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
  }
  auto tree = ReadTree(dir.Path());
  // The one permitted item is package.zip itself. The size test in the message keeps std::next
  // from stepping past the end when the tree is empty.
  EXPECT_EQ(tree.size(), 1u) << "wrote " << (tree.size() > 1 ? std::next(tree.begin())->first : "");
}

// The traversal rows count depth: "a/../../evil.txt" goes down one level and up two, ending one
// above the target. Absolute, drive and UNC names and backslash forms are refused on every system,
// even where a backslash could be part of a file name.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(NameCase{"../evil.txt", false, "parent traversal"},
                      NameCase{"..\\evil.txt", false, "parent traversal with backslashes"},
                      NameCase{"a/../../evil.txt", false, "traversal after a folder"},
                      NameCase{"./../evil.txt", false, "traversal after ./"},
                      NameCase{"a\\..\\..\\evil.txt", false, "mixed traversal"},
                      NameCase{"/tmp/qv-abs.txt", false, "absolute name"},
                      NameCase{"\\qv-abs.txt", false, "absolute name with a backslash"},
                      NameCase{"C:/qv-drive.txt", false, "drive letter"},
                      NameCase{"c:qv-drive.txt", false, "drive-relative name"},
                      NameCase{"//server/share/x.txt", false, "UNC name"},
                      NameCase{"file.txt:stream", true, "alternate data stream"},
                      NameCase{"CON", true, "device name"},
                      NameCase{"sub/nul.txt", true, "device name with an extension"},
                      NameCase{"Com1", true, "device name in other case"},
                      NameCase{"LPT9.log", true, "printer device"},
                      NameCase{"trailing.", true, "name ending in a dot"},
                      NameCase{"trailing /x.txt", true, "folder ending in a space"},
                      NameCase{"what?.txt", true, "wildcard character"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// One unusual but harmless name and the place it must land, the counterpart that keeps the
// refusals above from growing too broad.
struct GoodNameCase {
  const char* name;
  const char* path;  // where it lands, "/" separated
  const char* fault;
};

void PrintTo(const GoodNameCase& c, std::ostream* os) { *os << c.fault; }

class AcceptedNameTest : public ::testing::TestWithParam<GoodNameCase> {};

TEST_P(AcceptedNameTest, LandsBelowTheTarget) {
  const GoodNameCase& c = GetParam();
  Unpacked u(BuildZip({{c.name, "data"}}));
  ASSERT_EQ(u.error, "") << c.fault;
  // Reads the target only, so the keys are relative to it and can be compared with path directly.
  auto tree = ReadTree(u.target);
  // Checked before the lookup below, since operator[] on a map would insert an empty value for an
  // absent path.
  ASSERT_TRUE(tree.count(c.path)) << c.fault;
  EXPECT_EQ(tree[c.path], "Fdata");
}

// "a/../b.txt" climbs no higher than the target and so is allowed. "..data.txt" and "console.txt"
// show that dots and device names count only as a whole part or stem, not as a beginning.
INSTANTIATE_TEST_SUITE_P(
    Names, AcceptedNameTest,
    ::testing::Values(GoodNameCase{"a\\b\\c.txt", "a/b/c.txt", "backslashes as separators"},
                      GoodNameCase{"./x.txt", "x.txt", "leading ./"},
                      GoodNameCase{"a//b.txt", "a/b.txt", "doubled separator"},
                      GoodNameCase{"a/./b.txt", "a/b.txt", "./ in the middle"},
                      GoodNameCase{"a/../b.txt", "b.txt", ".. that stays inside"},
                      GoodNameCase{"..data.txt", "..data.txt", "name beginning with dots"},
                      GoodNameCase{"console.txt", "console.txt", "not a device name"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// Paths longer than MAX_PATH (260) below the target.
TEST(ExtractPaths, LongPathsWork) {
  // Five folders of 60 characters, five separators and "file.txt" make 313 characters, while each
  // single part stays short enough for ordinary file systems.
  std::string folder(60, 'f');
  std::string name = folder + "/" + folder + "/" + folder + "/" + folder + "/" + folder + "/file.txt";
  Unpacked u(BuildZip({{name, "deep data"}}));
  ASSERT_EQ(u.error, "");
#ifdef _WIN32
  // The test's own file calls need the long-path form too.
  fs::path long_target = L"\\\\?\\" + fs::absolute(u.target).make_preferred().wstring();
  // The long-path prefix switches off Windows' own conversion of "/", so the separators must be
  // turned into backslashes here.
  fs::path file = long_target / PathFromUtf8(name).make_preferred();
  EXPECT_EQ(ReadBytes(file), "deep data");
  // Works upwards from the file to the target, because fs::remove deletes a folder only when it is
  // empty.
  for (fs::path p = file; p != long_target; p = p.parent_path()) fs::remove(p);
#else
  EXPECT_EQ(ReadTree(u.target)[name], "Fdeep data");
#endif
}

// The installation folder as the folder picker gives it ends with a separator, so the target
// text holds a doubled one.
TEST(ExtractPaths, DoubledSeparatorInTheTargetWorks) {
  ScratchDir dir;
  fs::path archive = dir.Path() / "p.zip";
  WriteBytes(archive, BuildZip({{"sub/x.txt", "x"}}));
  // The separator is a wide character on Windows, hence the cast; its value is "/" or a backslash
  // and fits a char.
  std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  ASSERT_NO_THROW(ExtractZipFile(Utf8Path(archive), dir.Utf8() + sep + sep + "Client"));
  EXPECT_EQ(ReadBytes(dir.Path() / "Client" / "sub" / "x.txt"), "x");
}

// Two steps of one attempt: an entry marked as a link to a folder elsewhere, then a file to be
// written below that name. The second can do harm only if the first was created as a real link.
TEST(ExtractLinks, SymlinkEntryIsAPlainFileAndNothingIsWrittenThroughIt) {
  ScratchDir outside;
  // A ZIP stores a symbolic link's destination as the entry's data, so the data is the outside
  // folder's path.
  BuiltEntry link{"escape", Utf8Path(outside.Path())};
  // Octal 0120000 is the Unix file type for a symbolic link, and 0777 its permission bits.
  link.unix_mode = 0120777;
  Unpacked u(BuildZip({link, {"escape/pwned.txt", "through the link"}}));
  // With "escape" being a plain file, the folder needed for the second entry cannot be made, and
  // the error must name that entry.
  EXPECT_NE(u.error.find("escape/pwned.txt"), std::string::npos) << u.error;
  EXPECT_TRUE(ReadTree(outside.Path()).empty()) << "written outside the target";
  auto tree = ReadTree(u.target);
  // The first entry was complete before the second failed, so it is still there to be read.
  EXPECT_EQ(tree["escape"], "F" + Utf8Path(outside.Path())) << "the link's text as a plain file";
}

#ifndef _WIN32
// Links already in the target (a kept folder may hold them) are never followed.
TEST(ExtractLinks, ExistingLinksInTheTargetAreNotFollowed) {
  ScratchDir outside;
  WriteBytes(outside.Path() / "victim.txt", "keep me");
  ScratchDir dir;
  fs::path target = dir.Path() / "Client";
  fs::create_directories(target);
  // Two kinds of link are placed beforehand: one standing where a folder is needed, one where a
  // file is to be written. They are treated differently below.
  fs::create_directory_symlink(outside.Path(), target / "dirlink");
  fs::create_symlink(outside.Path() / "victim.txt", target / "filelink");
  fs::path archive = dir.Path() / "p.zip";

  WriteBytes(archive, BuildZip({{"dirlink/new.txt", "x"}}));
  // A link in the folder part of the path makes the unpack fail; going through it would create
  // new.txt in the outside folder, which the next line rules out.
  EXPECT_THROW(ExtractZipFile(Utf8Path(archive), Utf8Path(target)), ZipError);
  EXPECT_FALSE(fs::exists(outside.Path() / "new.txt"));

  WriteBytes(archive, BuildZip({{"filelink", "replaced"}}));
  // A link at the file's own place is no obstacle: the link itself is replaced by a plain file,
  // and what it pointed to keeps its contents.
  ASSERT_NO_THROW(ExtractZipFile(Utf8Path(archive), Utf8Path(target)));
  EXPECT_EQ(ReadBytes(outside.Path() / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(target / "filelink"));
  EXPECT_EQ(ReadBytes(target / "filelink"), "replaced");

  // A hard link shares its data with a file elsewhere: replaced, not written into.
  fs::create_hard_link(outside.Path() / "victim.txt", target / "hardlink");
  WriteBytes(archive, BuildZip({{"hardlink", "replaced"}}));
  ASSERT_NO_THROW(ExtractZipFile(Utf8Path(archive), Utf8Path(target)));
  // The same victim as before: writing into the existing file would have changed this second name
  // for its data as well.
  EXPECT_EQ(ReadBytes(outside.Path() / "victim.txt"), "keep me");
}
#endif

TEST(ExtractReplace, ExistingFilesAreReplacedAndLaterDuplicatesWin) {
  ScratchDir dir;
  fs::path target = dir.Path() / "Client";
  fs::create_directories(target / "sub");
  // Longer than the new data on purpose of the check: overwriting in place without cutting the
  // file would leave "new contents that are longer".
  WriteBytes(target / "sub" / "a.txt", "old contents that are longer");
  // Unpacking adds and replaces but does not clear the target, so a file unknown to the archive
  // must survive.
  WriteBytes(target / "kept.txt", "not in the archive");
  fs::path archive = dir.Path() / "p.zip";
  // The same name occurs twice; the entries' order in the archive decides, and the later data has
  // to remain.
  WriteBytes(archive, BuildZip({{"sub/a.txt", "new"}, {"dup.txt", "first"}, {"dup.txt", "second"}}));
  ExtractZipFile(Utf8Path(archive), Utf8Path(target));
  EXPECT_EQ(ReadBytes(target / "sub" / "a.txt"), "new");
  EXPECT_EQ(ReadBytes(target / "dup.txt"), "second");
  EXPECT_EQ(ReadBytes(target / "kept.txt"), "not in the archive");
}

TEST(ExtractReplace, ReadOnlyFileInTheWayFailsNamingTheEntry) {
  ScratchDir dir;
  fs::path target = dir.Path() / "Client";
  fs::create_directories(target);
  WriteBytes(target / "locked.txt", "old");
  // Takes away the write permission of owner, group and others, since one that remained could
  // leave the file writable.
  fs::permissions(target / "locked.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::path archive = dir.Path() / "p.zip";
  WriteBytes(archive, BuildZip({{"locked.txt", "new"}}));
  // Tries whether the permission has any effect for this user, as root may write regardless.
  // Append mode matters: if the open succeeds it does not cut the file's contents.
  if (std::ofstream(target / "locked.txt", std::ios::app).is_open())
    GTEST_SKIP() << "read-only files are writable here (running as root)";
  try {
    ExtractZipFile(Utf8Path(archive), Utf8Path(target));
    // Reports a failure and returns; it throws no ZipError, so the handler below cannot swallow
    // it.
    FAIL() << "wrote over a read-only file";
  } catch (const ZipError& e) {
    EXPECT_NE(std::string(e.what()).find("locked.txt"), std::string::npos) << e.what();
  }
  // A failed replacement must leave the old file whole, neither emptied nor removed.
  EXPECT_EQ(ReadBytes(target / "locked.txt"), "old");
}

// The entry "a" becomes a file first, so "a/b.txt" finds a file where its folder belongs. The
// error has to name the second entry, the one that could not be placed.
TEST(ExtractReplace, FileWhereAFolderMustGoFails) {
  Unpacked u(BuildZip({{"a", "file"}, {"a/b.txt", "inside"}}));
  EXPECT_NE(u.error.find("a/b.txt"), std::string::npos) << u.error;
}

TEST(ExtractFolders, EmptyFoldersAreMade) {
  // Known as a folder by the trailing slash, and also by the mode set below: octal 040000 is the
  // Unix type for a directory.
  BuiltEntry folder{"empty/"};
  folder.unix_mode = 040755;
  BuiltEntry dos_folder{"dos"};
  // The upper byte names the system whose attributes the entry carries, and 0 there means DOS. The
  // name has no trailing slash, so the attribute is the only sign of a folder.
  dos_folder.made_by = 0x0014;
  dos_folder.unix_mode = 040000;  // the builder turns this into the DOS folder attribute
  Unpacked u(BuildZip({folder, dos_folder}));
  ASSERT_EQ(u.error, "");
  auto tree = ReadTree(u.target);
  EXPECT_EQ(tree["empty"], "D");
  EXPECT_EQ(tree["dos"], "D") << "folder known by its attribute only";
}

// One damaged entry and a piece of text the error must contain, so that a row cannot pass by
// failing for some other cause.
struct DamageCase {
  const char* what;
  BuiltEntry entry;
  const char* reason;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedEntryTest : public ::testing::TestWithParam<DamageCase> {};

// A good entry comes first, so the damage is met in the course of an otherwise valid unpack. The
// error must hold both the entry's name and the reason.
TEST_P(DamagedEntryTest, FailsNamingTheEntryAndLeavesNoFile) {
  const DamageCase& c = GetParam();
  Unpacked u(BuildZip({{"good.txt", "fine"}, c.entry}));
  ASSERT_NE(u.error, "") << c.what;
  EXPECT_NE(u.error.find(c.entry.name), std::string::npos) << u.error;
  EXPECT_NE(u.error.find(c.reason), std::string::npos) << u.error;
  // A checksum can be compared only after the last byte, when data may already be on disk, so the
  // unpack has to remove what it wrote.
  EXPECT_FALSE(fs::exists(u.target / PathFromUtf8(c.entry.name))) << "damaged file left behind";
}

// Builds an entry of 200004 bytes with exactly one thing wrong: a bad CRC when flags is 0,
// otherwise only the given flags. The encrypted row, with flag 1, thus cannot pass because of its
// checksum.
BuiltEntry Damaged(const char* name, bool deflate, uint16_t flags = 0) {
  BuiltEntry e{name, std::string(200000, 'z') + "tail"};
  e.deflate = deflate;
  e.flags = flags;
  e.bad_crc = flags == 0;
  return e;
}

// Data and directory agree; only the descriptor after the data says otherwise.
BuiltEntry BadDescriptor(const char* name, bool deflate, uint32_t crc_xor, uint32_t packed_xor,
                         uint32_t unpacked_xor) {
  BuiltEntry e{name, std::string(200000, 'd') + "tail"};
  e.deflate = deflate;
  e.descriptor = true;
  // Each value is XORed into its descriptor field: 0 leaves the field true, and any other value is
  // certain to change it.
  e.descriptor_crc_xor = crc_xor;
  e.descriptor_packed_xor = packed_xor;
  e.descriptor_unpacked_xor = unpacked_xor;
  return e;
}

// In the stored row both sizes are XORed with 4, which turns 200004 into 200000 twice. They still
// agree with each other, so only a comparison with the directory can find them wrong.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedEntryTest,
    ::testing::Values(DamageCase{"CRC of stored data", Damaged("stored.bin", false), "CRC-32"},
                      DamageCase{"CRC of deflated data", Damaged("deflated.bin", true), "CRC-32"},
                      DamageCase{"encryption flag", Damaged("locked.bin", false, 1), "加密"},
                      DamageCase{"descriptor CRC unlike the directory's",
                                 BadDescriptor("crc.bin", true, 0x100, 0, 0), "数据描述符"},
                      DamageCase{"descriptor packed size unlike the directory's",
                                 BadDescriptor("packed.bin", true, 0, 1, 0), "数据描述符"},
                      DamageCase{"descriptor unpacked size unlike the directory's",
                                 BadDescriptor("unpacked.bin", true, 0, 0, 0x10000), "数据描述符"},
                      DamageCase{"descriptor sizes unlike a stored entry's",
                                 BadDescriptor("stored-sizes.bin", false, 0, 4, 4), "数据描述符"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// One way of writing the record that follows an entry's data. With CRC and two sizes it takes 12
// bytes, or 20 with 8-byte sizes, and a signature adds 4.
struct DescriptorForm {
  const char* what;
  bool signature, zip64, deflate;
};

void PrintTo(const DescriptorForm& c, std::ostream* os) { *os << c.what; }

class DescriptorFormTest : public ::testing::TestWithParam<DescriptorForm> {};

// The forms writers use are all read, the last entry's descriptor ending right at the
// central directory.
TEST_P(DescriptorFormTest, AgreeingDescriptorIsAccepted) {
  const DescriptorForm& c = GetParam();
  // Two entries because the descriptor has different neighbours: after the first comes another
  // local header, after the last the central directory.
  BuiltEntry first{"first.bin", std::string(5000, 'a')}, last{"last.bin", "last entry"};
  for (BuiltEntry* e : {&first, &last}) {
    e->descriptor = true;
    e->descriptor_signature = c.signature;
    e->descriptor_zip64 = c.zip64;
    e->deflate = c.deflate;
  }
  Unpacked u(BuildZip({first, last}));
  ASSERT_EQ(u.error, "") << c.what;
  auto tree = ReadTree(u.target);
  // Compares the complete data, so a descriptor taken for data, or data for a descriptor, would
  // show.
  EXPECT_EQ(tree["first.bin"], "F" + first.data);
  EXPECT_EQ(tree["last.bin"], "F" + last.data);
}

// The reader must tell the forms apart by itself, as nothing in the row is passed to it. The last
// row has stored data, where no deflate end marker shows where the data stops.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, DescriptorFormTest,
    ::testing::Values(DescriptorForm{"signed, 4-byte sizes", true, false, true},
                      DescriptorForm{"unsigned, 4-byte sizes", false, false, true},
                      DescriptorForm{"signed, 8-byte sizes", true, true, true},
                      DescriptorForm{"unsigned, 8-byte sizes", false, true, true},
                      DescriptorForm{"stored data, signed", true, false, false}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// One combination of end records and entry disk numbers, with the refusal expected. Rows that
// leave out the last two members describe entries on disk 0 without a ZIP64 field.
struct EndRecordCase {
  const char* what;
  Zip64End form;
  const char* refusal;  // empty when the archive must read
  // The entries' disk number in their central records, and the one their ZIP64 field holds
  // (-1: no ZIP64 field).
  uint16_t entry_disk = 0;
  int64_t entry_disk64 = -1;
};

void PrintTo(const EndRecordCase& c, std::ostream* os) { *os << c.what; }

class EndRecordTest : public ::testing::TestWithParam<EndRecordCase> {};

// Builds a valid archive, rewrites its end records to the row's form and unpacks it. Readable
// forms must give both files, the others an error of the right kind and no files.
TEST_P(EndRecordTest, ReadsThroughTheZip64RecordOrRefuses) {
  const EndRecordCase& c = GetParam();
  std::vector<BuiltEntry> entries{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};
  for (BuiltEntry& e : entries) {
    e.disk_start = c.entry_disk;
    if (c.entry_disk64 >= 0) {
      std::string disk;
      // The field holds the 4-byte disk number alone. A ZIP64 field lists only values whose
      // ordinary place is filled with ones, and the sizes and offset here are given exactly.
      AppendLittleEndian32(disk, static_cast<uint32_t>(c.entry_disk64));
      e.central_extra = ExtraField(0x0001, disk);
    }
  }
  std::string archive = WithZip64End(BuildZip(entries), c.form);
  // Without a trailing comment the end record is the last 22 bytes, and its disk number sits at
  // offset 4, so 18 and 17 bytes from the end, low byte first. This checks the built input before
  // the reader is judged by it.
  ASSERT_EQ(static_cast<unsigned char>(archive[archive.size() - 18]) |
                static_cast<unsigned char>(archive[archive.size() - 17]) << 8,
            c.form.end_disk)
      << "the end record's disk number";
  Unpacked u(archive);
  // The rows have to be split here: searching for an empty refusal would succeed in any message,
  // including an error.
  if (*c.refusal == '\0') {
    ASSERT_EQ(u.error, "") << c.what;
    auto tree = ReadTree(u.target);
    EXPECT_EQ(tree["a.txt"], "Falpha");
    EXPECT_EQ(tree["sub/b.txt"], "Fbeta");
  } else {
    EXPECT_NE(u.error.find(c.refusal), std::string::npos) << c.what << ": " << u.error;
    auto written = u.Written();
    // As with hostile names, the empty target folder may exist but no entry may have been written.
    EXPECT_TRUE(written.empty() || (written.size() == 1 && written.count("Client"))) << c.what;
  }
}

// The 16-bit form of -1, by which an archive says that the value is in the ZIP64 data instead.
constexpr uint16_t kAll = 0xFFFF;

// A filled field is acceptable only if the ZIP64 data supplies the value: kAll with 0 in the
// entry's field reads, kAll with 1 is refused as split, and kAll with no field is refused as
// lacking ZIP64. A plain 1 needs no ZIP64 data to be refused.
INSTANTIATE_TEST_SUITE_P(
    EndRecords, EndRecordTest,
    ::testing::Values(
        EndRecordCase{"ZIP64 records, end record's fields exact", {}, ""},
        EndRecordCase{"streaming writer: every end record field -1", {kAll, kAll}, ""},
        EndRecordCase{"streaming writer, locator counting 0 disks", {kAll, kAll, 0, 0, 0, 0}, ""},
        EndRecordCase{"a later volume of a split archive", {1, 1, 0, 0, 0, 1, false, true}, "分卷"},
        EndRecordCase{"a later volume, its ZIP64 record saying otherwise", {1, 1}, "分卷"},
        EndRecordCase{"a later volume of a split ZIP64 archive", {1, 1, 1, 1, 1, 2}, "分卷"},
        EndRecordCase{"ZIP64 record on another disk", {kAll, kAll, 1, 0}, "分卷"},
        EndRecordCase{"directory starting on another disk", {kAll, kAll, 0, 1}, "分卷"},
        EndRecordCase{"locator counting 2 disks", {kAll, kAll, 0, 0, 0, 2}, "分卷"},
        EndRecordCase{"locator naming another disk", {kAll, kAll, 0, 0, 1, 1}, "分卷"},
        EndRecordCase{"-1 fields, locator missing the ZIP64 record", {kAll, kAll, 0, 0, 0, 1, true},
                      "ZIP64"},
        EndRecordCase{"-1 fields, no ZIP64 records", {kAll, kAll, 0, 0, 0, 1, false, true}, "ZIP64"},
        // Streaming writers put -1 in the entries' disk numbers too, the 0 in their ZIP64 field.
        EndRecordCase{"streaming writer, the entries' disk numbers -1", {kAll, kAll}, "", kAll, 0},
        EndRecordCase{"entries' disk numbers -1 under exact end records", {}, "", kAll, 0},
        EndRecordCase{"an entry's ZIP64 field naming disk 1", {kAll, kAll}, "分卷", kAll, 1},
        EndRecordCase{"an entry's disk number -1 without its ZIP64 field", {kAll, kAll}, "ZIP64", kAll},
        EndRecordCase{"an entry on disk 1", {kAll, kAll}, "分卷", 1}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// Every truncation of an archive fails; every single flipped bit either fails or still gives
// exactly the files packed (a flip in a time or an ignored field). Success with wrong files
// must never happen.
class DamageSweepTest : public ::testing::TestWithParam<int> {
 protected:
  // Number 0 is built here from a deflated entry, a stored one and one with a descriptor, so
  // damage can strike each layout. Any other number reads an archive kept with the tests.
  static std::string Archive(int which) {
    if (which == 0) {
      BuiltEntry deflated{"dir/deflated.txt", std::string(300, 'q') + "end"};
      deflated.deflate = true;
      BuiltEntry described{"described.txt", "sizes after the data"};
      described.descriptor = true;
      described.deflate = true;
      return BuildZip({deflated, {"stored.txt", "stored"}, described});
    }
    return ReadBytes(ToolArchiveDir() / "small.zip");
  }
};

TEST_P(DamageSweepTest, TruncatedArchivesFail) {
  std::string archive = Archive(GetParam());
  // The step grows with the length: each length up to 64 is tried, then every second one, from 128
  // on every third, which bounds the number of unpacks. The full length is excluded, as that one
  // must succeed.
  for (size_t length = 0; length < archive.size(); length += 1 + length / 64) {
    Unpacked u(archive.substr(0, length));
    EXPECT_NE(u.error, "") << "truncated to " << length << " bytes unpacked";
  }
}

TEST_P(DamageSweepTest, FlippedBitsFailOrGiveTheSameFiles) {
  std::string archive = Archive(GetParam());
  // The undamaged archive is unpacked first; its tree is the measure for the flips that go
  // unnoticed.
  Unpacked good(archive);
  ASSERT_EQ(good.error, "");
  auto expected = ReadTree(good.target);
  for (size_t at = 0; at < archive.size(); ++at) {
    std::string damaged = archive;
    // Flips one bit per byte, moving along with the position: bit 0 in byte 0, bit 1 in byte 9.
    // Over the archive all eight bit positions take part without eight unpacks for each byte.
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
    Unpacked u(damaged);
    // An error is a good outcome for any flip, so only successes are compared. Each unpack has its
    // own scratch folder, so files of an earlier one cannot fill a gap.
    if (u.error.empty()) {
      EXPECT_EQ(ReadTree(u.target), expected) << "bit flipped at byte " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, DamageSweepTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "HandMade" : "InfoZip"; });

// Headers may declare any size; the total feeds a free-space check, so a hostile archive
// must not wrap it into something small.
TEST(InspectZip, DeclaredSizesThatWouldWrapSaturate) {
  std::string huge(8, '\xF0');
  huge[7] = '\xFF';  // ZIP64 uncompressed size 0xFFF0F0F0F0F0F0F0 (little-endian)
  BuiltEntry a{"a.bin", "x"}, b{"b.bin", "y"};
  // Each size alone is above the largest int64_t, and the two together also exceed 64 bits, so
  // plain addition would wrap.
  a.central_extra = b.central_extra = ExtraField(1, huge);
  a.deflate = b.deflate = true;  // a stored entry's two sizes must agree
  std::string archive = BuildZip({a, b});
  size_t at = 0;
  int patched = 0;
  // Finds the central records by their signature. The explicit length makes the search text
  // exactly four bytes.
  while ((at = archive.find(std::string("PK\x01\x02", 4), at)) != std::string::npos) {
    // The uncompressed size is the 4-byte field at offset 24 of a central record. Without these
    // ones the reader would have no cause to look in the ZIP64 field.
    for (int i = 0; i < 4; ++i) archive[at + 24 + i] = '\xFF';  // size is in the ZIP64 field
    at += 4;
    ++patched;
  }
  // Guards the search: a changed layout, or a signature that turned up in the data, would patch
  // the wrong number of places.
  ASSERT_EQ(patched, 2);
  ScratchDir dir;
  WriteBytes(dir.Path() / "p.zip", archive);
  ZipSummary s = InspectZipFile(Utf8Path(dir.Path() / "p.zip"));
  // The total stops at the largest value, so a comparison with the free space comes out as too
  // large rather than as a small or negative need.
  EXPECT_EQ(s.unpacked_bytes, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s.entry_count, 2);
}

TEST(InspectZip, MissingArchiveAndNonArchiveFail) {
  ScratchDir dir;
  EXPECT_THROW(InspectZipFile(Utf8Path(dir.Path() / "missing.zip")), ZipError);
  // 100 bytes are more than an end record needs, so the refusal comes from finding no such record
  // and not from the file being too short.
  WriteBytes(dir.Path() / "text.zip", std::string(100, 'x'));
  EXPECT_THROW(InspectZipFile(Utf8Path(dir.Path() / "text.zip")), ZipError);
}

TEST(ExtractErrors, MissingArchiveAndNonArchiveFailClearly) {
  ScratchDir dir;
  // A file that cannot be opened is reported by the same exception type as a bad archive, so
  // callers need only one handler.
  EXPECT_THROW(ExtractZipFile(Utf8Path(dir.Path() / "missing.zip"), Utf8Path(dir.Path() / "out")), ZipError);
  WriteBytes(dir.Path() / "text.zip", std::string(100, 'x'));
  EXPECT_THROW(ExtractZipFile(Utf8Path(dir.Path() / "text.zip"), Utf8Path(dir.Path() / "out")), ZipError);
}

TEST(FileDigest, KnownVectorsAndExpectedValueForms) {
  ScratchDir dir;
  WriteBytes(dir.Path() / "empty", "");
  WriteBytes(dir.Path() / "abc", "abc");
  std::string empty = Utf8Path(dir.Path() / "empty"), abc = Utf8Path(dir.Path() / "abc");
  EXPECT_EQ(FileSha256Hex(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FileSha256Hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The expected value may be in upper case although FileSha256Hex gives lower case.
  EXPECT_TRUE(FileMatchesSha256(abc, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  // Differs from the true digest in the last digit only, so a comparison that stops early would
  // accept it.
  EXPECT_FALSE(FileMatchesSha256(abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae"));
  // These eight digits are the true beginning of the digest, so a comparison by prefix would
  // wrongly match.
  EXPECT_FALSE(FileMatchesSha256(abc, "ba7816bf")) << "a short expected value matches nothing";
  EXPECT_FALSE(FileMatchesSha256(abc, "")) << "an empty expected value matches nothing";
  // A file that cannot be read raises an error instead of giving some digest, so it cannot be
  // mistaken for an empty file.
  EXPECT_THROW(FileSha256Hex(Utf8Path(dir.Path() / "missing")), DigestError);
}

}  // namespace
}  // namespace qv::ziptest
