// Which validator a resume sends, when two announcements are the same file, and what a kept
// version file that is damaged or foreign reads as.
#include "transfer/partial_file.h"

#include <gtest/gtest.h>

#include <optional>

#include "../common/case_name.h"
#include "../common/temp_dir.h"
#include "os/file.h"

namespace qv {
namespace {

// HTTP dates have a resolution of one second, so these two are the closest pair that still differ.
const char kOld[] = "Sun, 13 Sep 2020 12:26:40 GMT";
const char kOneSecondLater[] = "Sun, 13 Sep 2020 12:26:41 GMT";

// The version's fields are in the order length, ETag, Last-Modified and the answer's own Date. An
// empty if_range means that no validator may be sent.
struct IfRangeCase {
  const char* fault;
  FileVersion version;
  const char* if_range;
};

class IfRange : public ::testing::TestWithParam<IfRangeCase> {};

// If-Range asks the server for the rest of exactly the same bytes. A weak ETag promises only
// equivalent content, and a file can change twice within one second, so a date counts only when it
// is older than the answer that carried it. Sending a weaker validator could join two different
// files.
TEST_P(IfRange, CarriesOnlyAStrongValidator) {
  EXPECT_EQ(GetParam().version.IfRangeValue(), GetParam().if_range);
}

// In the weak ETag row the date is a second older than the answer and would do by itself, as the
// third row shows. The expected result is still empty: once there is an ETag, the date does not
// step in for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IfRange,
    ::testing::Values(
        IfRangeCase{"a strong ETag was not sent", {10, "\"a\"", kOld, kOneSecondLater}, "\"a\""},
        IfRangeCase{"a weak ETag was sent, or the date beside it",
                    {10, "W/\"a\"", kOld, kOneSecondLater}, ""},
        IfRangeCase{"a date a second older than the answer was not sent",
                    {10, "", kOld, kOneSecondLater}, kOld},
        IfRangeCase{"a date of the answer's own second was sent", {10, "", kOld, kOld}, ""},
        IfRangeCase{"a date without the answer's Date was sent", {10, "", kOld, ""}, ""},
        IfRangeCase{"an unreadable date was sent", {10, "", "yesterday", kOneSecondLater}, ""},
        IfRangeCase{"something was sent without any validator", {10, "", "", ""}, ""}),
    test::FaultName{});

// Fields left out of a version stay empty, which means that the server did not send that
// validator.
struct SameCase {
  const char* fault;
  FileVersion a, b;
  bool same;
};

class SameVersion : public ::testing::TestWithParam<SameCase> {};

// The lengths must be known and equal. After that an ETag on both sides decides, else a date on
// both sides; with no validator in common the length is enough.
TEST_P(SameVersion, ComparesLengthAndTheValidatorsBothHave) {
  const SameCase& k = GetParam();
  EXPECT_EQ(SameFileVersion(k.a, k.b), k.same);
  // The sides are swapped because a resume may compare kept with announced or the other way round,
  // and most rows differ in what each side has.
  EXPECT_EQ(SameFileVersion(k.b, k.a), k.same) << "the comparison is not symmetric";
}

// Length -1 stands for unknown and does not match even itself. {10, "a", kOld} and {10, "a",
// kOneSecondLater} are the same file because the ETags settle it, while {10, "a"} and {10, no
// ETag, kOld} share no validator and pass on length 10 alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameVersion,
    ::testing::Values(
        SameCase{"the same length without validators was refused", {10}, {10}, true},
        SameCase{"another length was taken", {10}, {11}, false},
        SameCase{"an unknown length was taken", {-1}, {-1}, false},
        SameCase{"the same ETag was refused", {10, "\"a\""}, {10, "\"a\""}, true},
        SameCase{"another ETag was taken", {10, "\"a\""}, {10, "\"b\""}, false},
        SameCase{"a weak and a strong form of one ETag were told apart", {10, "W/\"a\""},
                 {10, "\"a\""}, true},
        SameCase{"two weak ETags that differ were taken", {10, "W/\"a\""}, {10, "W/\"b\""}, false},
        SameCase{"the dates decided where both have an ETag", {10, "\"a\"", kOld},
                 {10, "\"a\"", kOneSecondLater}, true},
        SameCase{"the same date was refused where only one has an ETag", {10, "\"a\"", kOld},
                 {10, "", kOld}, true},
        SameCase{"another date was taken where only one has an ETag", {10, "\"a\"", kOld},
                 {10, "", kOneSecondLater}, false},
        SameCase{"validators of different kinds were compared", {10, "\"a\""}, {10, "", kOld},
                 true}),
    test::FaultName{});

// There are three outcomes to tell apart: no version file, a readable one, and one that exists but
// cannot be relied on.
struct KeptCase {
  const char* fault;
  const char* text;  // nullptr: no version file
  std::optional<int64_t> length;  // nullopt: none kept; -1: matches nothing
};

class KeptVersionFile : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptVersionFile, ReadsOnlyWhatItWrote) {
  const KeptCase& k = GetParam();
  test::TempDir dir;
  const std::string parts = dir.File("p.zip.parts");
  // The version file's name is the partial file's name plus ".validator". The partial file itself
  // is not created, so the result rests on the version file alone.
  if (k.text != nullptr) dir.Write("p.zip.parts.validator", k.text);
  const std::optional<FileVersion> kept = ReadPartialVersion(parts);
  // This has to be an ASSERT: the lines below dereference the expected length whenever a version
  // was read.
  ASSERT_EQ(kept.has_value(), k.length.has_value());
  if (kept) {
    EXPECT_EQ(kept->length, *k.length);
    // A damaged file must not read as none kept. It gives a version without validators whose
    // length matches nothing, so even an announcement with a length and no validators is told
    // apart from it.
    if (*k.length == -1) {
      EXPECT_TRUE(kept->etag.empty() && kept->last_modified.empty());
      EXPECT_FALSE(SameFileVersion(*kept, FileVersion{.length = 10}));
    }
  }
}

// One bad line spoils the whole file: the row cut short still has a complete "length 10", yet must
// read as -1. The 20-digit length is beyond the int64_t maximum of 9223372036854775807 and must
// not wrap or be clipped to a plausible size.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptVersionFile,
    ::testing::Values(
        KeptCase{"a missing file did not read as none kept", nullptr, std::nullopt},
        KeptCase{"a whole file was not read", "qv-partial 1\nlength 10\netag \"a\"\n", 10},
        KeptCase{"a file cut short was trusted", "qv-partial 1\nlength 10\netag \"a", -1},
        KeptCase{"another program's file was trusted", "something else\nlength 10\n", -1},
        KeptCase{"a file without a length was trusted", "qv-partial 1\netag \"a\"\n", -1},
        KeptCase{"a negative length was trusted", "qv-partial 1\nlength -5\n", -1},
        KeptCase{"a length past any file was read", "qv-partial 1\nlength 99999999999999999999\n",
                 -1},
        KeptCase{"a control character was let into a request header",
                 "qv-partial 1\nlength 10\netag \"a\"\rX-Evil: 1\n", -1},
        KeptCase{"an empty file was trusted", "", -1}),
    test::FaultName{});

// The ETag holds a space, so a reader that stopped at the first blank would return W/"a and fail
// here. Discarding must remove both files, or a leftover version would describe the next partial
// file of that name.
TEST(KeptVersion, ReadsBackWhatWasWrittenAndGoesWithThePartialFile) {
  test::TempDir dir;
  const std::string parts = dir.Write("p.zip.parts", "0123456789");
  const FileVersion written{10, "W/\"a b\"", kOld, kOneSecondLater};
  WritePartialVersion(parts, written);
  const std::optional<FileVersion> kept = ReadPartialVersion(parts);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->length, 10);
  EXPECT_EQ(kept->etag, written.etag);
  EXPECT_EQ(kept->last_modified, written.last_modified);
  EXPECT_EQ(kept->date, written.date);
  EXPECT_TRUE(DiscardPartialFile(parts));
  EXPECT_FALSE(FileExists(parts));
  EXPECT_FALSE(FileExists(VersionFileName(parts)));
}

}  // namespace
}  // namespace qv
