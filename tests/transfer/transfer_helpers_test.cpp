/*
 * Checks the small helpers a transfer relies on: escaping text for a URL, MD5 of a text, choosing
 * a file name that is not taken, and the size of a file. The text helpers are pure functions and
 * run from tables that share one row type. The file helpers work on real files in a temporary
 * folder that each test gets for itself, so the order of the tests does not matter. Non-ASCII text
 * is written as UTF-8 byte escapes, which keeps the expected results independent of the compiler's
 * source character set.
 */
#include "transfer/transfer_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/case_name.h"
#include "../common/temp_dir.h"
#include "base/exceptions.h"

namespace qv {
namespace {

// Input and output are zero-terminated, so a text with a zero byte inside cannot be a row. The
// fault text also serves as the failure message.
struct TextCase {
  const char* fault;
  const char* input;
  const char* output;
};

class URLEncodeTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(URLEncodeTest, EncodesOneQueryValue) {
  EXPECT_EQ(URLEncode(GetParam().input), GetParam().output) << GetParam().fault;
}

// The rules are those of form encoding, not of a path: a space becomes '+', so a real '+' has to
// become %2B. In "~/x.y" the tilde is byte 7E and the slash 2F, which gives %7E%2Fx.y; a
// multi-byte character gets one escape for each byte.
INSTANTIATE_TEST_SUITE_P(
    Table, URLEncodeTest,
    ::testing::Values(
        TextCase{"space becomes plus", "a b", "a+b"},
        TextCase{"plus must be escaped or it reads as a space", "a+b", "a%2Bb"},
        TextCase{"tilde is escaped, slash too", "~/x.y", "%7E%2Fx.y"},
        TextCase{"CJK goes out as its UTF-8 bytes", "\xE6\x96\x87", "%E6%96%87"},
        TextCase{"the ten kept marks stay", "!$'()*-.@_", "!$'()*-.@_"},
        TextCase{"query separators cannot add members", "a&b=c#d%e?f", "a%26b%3Dc%23d%25e%3Ff"},
        TextCase{"uppercase hex digits, control characters", "\t\x7F\"`", "%09%7F%22%60"},
        TextCase{"letters and digits stay", "AZaz09", "AZaz09"},
        TextCase{"empty stays empty", "", ""},
        TextCase{"a character outside the BMP is its 4 UTF-8 bytes", "\xF0\x9F\x98\x80",
                 "%F0%9F%98%80"}),
    test::FaultName());

class EscapeFileNameTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(EscapeFileNameTest, NameCannotCutOrBendTheURL) {
  EXPECT_EQ(EscapeFileName(GetParam().input), GetParam().output) << GetParam().fault;
}

// '#' turns into ~@~ and '%' into ~^~. Neither replacement contains one of the two marks, so
// nothing is escaped twice: "%23" becomes ~^~23, and "#%#%" becomes four replacements in the same
// order.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeFileNameTest,
    ::testing::Values(
        TextCase{"hash would end the URL as a fragment", "a#b.zip", "a~@~b.zip"},
        TextCase{"percent would start an escape", "100%.zip", "100~^~.zip"},
        TextCase{"every hash and percent, not only the first", "#%#%", "~@~~^~~@~~^~"},
        TextCase{"an escape's own output is not escaped again", "%23", "~^~23"},
        TextCase{"other marks and CJK stay for the URL encoder", "a b&c\xE6\x96\x87",
                 "a b&c\xE6\x96\x87"},
        TextCase{"empty stays empty", "", ""}),
    test::FaultName());

class MD5OfTextTest : public ::testing::TestWithParam<TextCase> {};

// The expected digests are lowercase hex, and the comparison is exact, so a change to uppercase
// fails as well.
TEST_P(MD5OfTextTest, DigestOfUtf8Bytes) {
  EXPECT_EQ(MD5OfText(GetParam().input), GetParam().output) << GetParam().fault;
}

// The mixed row joins characters of 1, 3 and 4 bytes, 8 bytes in all. As UTF-16 it would also be 8
// bytes, but different ones, so the digest tells the encodings apart.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321AndUtf8, MD5OfTextTest,
    ::testing::Values(
        TextCase{"empty text is the digest of zero bytes", "", "d41d8cd98f00b204e9800998ecf8427e"},
        TextCase{"RFC 1321 a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        TextCase{"RFC 1321 abc, lowercase", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        TextCase{"RFC 1321 message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        TextCase{"RFC 1321 alphabet", "abcdefghijklmnopqrstuvwxyz",
                 "c3fcd3d76192e4007dfb496cca67e13b"},
        TextCase{"RFC 1321 alphanumerics",
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                 "d174ab98d277d9f5a5611c2c9f419d9f"},
        TextCase{"RFC 1321 eighty digits",
                 "1234567890123456789012345678901234567890123456789012345678901234567890"
                 "1234567890",
                 "57edf4a22be3c955ac49da2e2107b67a"},
        TextCase{"CJK hashes UTF-8 bytes, never UTF-16 units", "\xE5\xAE\x89\xE8\xA3\x85",
                 "e655a410ff21cd07e7a0150491e04371"},
        TextCase{"mixed widths", "a\xE2\x82\xAC\xF0\x9F\x98\x80",
                 "68d93cee5a09f233b10b4f32a0b91a20"}),
    test::FaultName());

class FileHelpersTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Gives the full path inside the test's folder; the tables hold bare names, since the folder
  // differs from run to run.
  std::string P(const std::string& name) { return dir.File(name); }
  void Touch(const std::string& name) { dir.Write(name, "x"); }
};

// The files in present are created before the call; asked and expected are put in the same folder.
struct FreeNameCase {
  const char* fault;
  std::vector<const char*> present;
  const char* asked;
  const char* expected;
};

class NextFreeFileNameTest : public FileHelpersTest,
                             public ::testing::WithParamInterface<FreeNameCase> {};

TEST_P(NextFreeFileNameTest, PicksFirstFreeName) {
  const auto& c = GetParam();
  for (const char* name : c.present) Touch(name);
  EXPECT_EQ(NextFreeFileName(P(c.asked)), P(c.expected)) << c.fault;
}

// The count starts at 1 and stops at the first free number, not after the highest: with a.zip and
// a(2).zip present the result is a(1).zip. The number goes before the last dot, so a.tar.gz gives
// a.tar(1).gz, and to the end when there is no dot.
INSTANTIATE_TEST_SUITE_P(
    Table, NextFreeFileNameTest,
    ::testing::Values(
        FreeNameCase{"a missing file keeps its name", {}, "a.zip", "a.zip"},
        FreeNameCase{
            "numbers count up past taken ones", {"a.zip", "a(1).zip"}, "a.zip", "a(2).zip"},
        FreeNameCase{"no extension", {"readme"}, "readme", "readme(1)"},
        FreeNameCase{
            "number goes before the last extension only", {"a.tar.gz"}, "a.tar.gz", "a.tar(1).gz"},
        FreeNameCase{"a gap is reused", {"a.zip", "a(2).zip"}, "a.zip", "a(1).zip"},
        FreeNameCase{"CJK names", {"\xE5\xAE\x89.zip"}, "\xE5\xAE\x89.zip", "\xE5\xAE\x89(1).zip"}),
    test::FaultName());

// Only files count as taken. A folder d.zip leaves the name as it is, without a number.
TEST_F(FileHelpersTest, FolderOfThatNameDoesNotCountAsTaken) {
  std::filesystem::create_directory(dir.path() / "d.zip");
  EXPECT_EQ(NextFreeFileName(P("d.zip")), P("d.zip"));
}

TEST_F(FileHelpersTest, FileSizeOfSmallFile) {
  dir.Write("five", "12345");
  EXPECT_EQ(FileSizeOf(P("five")), 5);
}

TEST_F(FileHelpersTest, FileSizeOfSparseFileOver4GiBKeepsHighHalf) {
  // 5368709123 bytes. The shift is done in 64 bits because 5 << 30 does not fit an int. If the
  // high half were lost, the result would be 1073741827.
  const int64_t size = (int64_t{5} << 30) + 3;  // high 32-bit half is 1
  {
    // The inner block ends the handle's life before the size is asked for by name. Truncate sets
    // the length without any data being written, so the test stays quick.
    OSFile f;
    ASSERT_TRUE(f.Open(P("big"), 2, 0, true));
    ASSERT_TRUE(f.Truncate(size));
  }
  EXPECT_EQ(FileSizeOf(P("big")), size);
}

TEST_F(FileHelpersTest, FileSizeOfMissingFileRaisesSystemText) {
  // An InOutError is the one outcome that passes: a returned size reaches FAIL, and another
  // exception type leaves the test and fails it.
  try {
    FileSizeOf(P("missing"));
    FAIL() << "no exception";
  } catch (const InOutError& e) {
    const std::string msg = e.Message();
    EXPECT_FALSE(msg.empty());
    EXPECT_EQ(msg.find("missing"), std::string::npos) << "the message must not name the file";
    // System messages on Windows usually end in a period and a line break. Both must be gone, so
    // that the text can be put into a longer sentence.
    EXPECT_NE(msg.back(), '.');
    // A localized message can end in a UTF-8 byte above 7F, which is negative where char is
    // signed. Without the cast it would count as a control character.
    EXPECT_GT(static_cast<unsigned char>(msg.back()), ' ');
  }
}

}  // namespace
}  // namespace qv
