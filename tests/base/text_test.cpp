// What the log may show of an address, and how many columns a text takes on a terminal.
#include "base/text.h"

#include <gtest/gtest.h>

#include "../common/case_name.h"

namespace qv {
namespace {

// An address, or a text holding some, and what the log may show of it.
struct MaskCase {
  const char* fault;
  const char* text;
  const char* masked;
};

class AddressMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AddressMask, HidesUserPartQueryAndFragment) {
  const MaskCase& k = GetParam();
  EXPECT_EQ(MaskedAddress(k.text), k.masked) << k.text;
  EXPECT_EQ(MaskedAddress(k.masked), k.masked) << "masking twice changed it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressMask,
    ::testing::Values(
        MaskCase{"a plain address was changed", "https://dl.example.com:8443/a/Client.zip",
                 "https://dl.example.com:8443/a/Client.zip"},
        MaskCase{"a password was shown", "http://user:secret@host/p.zip", "http://***@host/p.zip"},
        MaskCase{"a user name alone was shown", "http://user@host/", "http://***@host/"},
        MaskCase{"an at sign in the password showed its end", "http://u:p@ss@host:81/x",
                 "http://***@host:81/x"},
        MaskCase{"query values were shown", "http://h/upload?file=a.zip&user=li&password=0cc1",
                 "http://h/upload?file=***&user=***&password=***"},
        MaskCase{"a bare token in the query was shown",
                 "http://h/f.zip?0123456789abcdef0123456789abcdef-DL", "http://h/f.zip?***"},
        MaskCase{"empty members were not kept as they are", "http://h/f?a=&&b", "http://h/f?a=&&***"},
        MaskCase{"a fragment was shown", "http://h/f.zip#access_token=x", "http://h/f.zip#***"},
        MaskCase{"a question mark inside the fragment was read as a query", "http://h/f#a?b",
                 "http://h/f#***"},
        MaskCase{"query and fragment together", "http://u:p@h/f?t=1#frag", "http://***@h/f?t=***#***"},
        MaskCase{"an at sign in the path was taken for a user part", "https://h/pkgs/@scope/a",
                 "https://h/pkgs/@scope/a"},
        MaskCase{"an IPv6 host lost its brackets or port", "http://[::1]:8080/f?x=1",
                 "http://[::1]:8080/f?x=***"},
        MaskCase{"a user part before an IPv6 host was shown", "http://u:p@[fe80::1%25eth0]/f",
                 "http://***@[fe80::1%25eth0]/f"},
        MaskCase{"a proxy without scheme showed its password", "user:pw@proxy.lan:3128",
                 "***@proxy.lan:3128"},
        MaskCase{"a host and port without scheme were changed", "proxy.lan:3128", "proxy.lan:3128"},
        MaskCase{"a password without host or scheme was shown", "user:secret", "user:***"},
        MaskCase{"a name with a query but no scheme showed it", "files/p.zip?k=v", "files/p.zip?k=***"},
        MaskCase{"a password with an unescaped slash was shown in part",
                 "http://u:ab/cd@host/p", "http://***@host/p"},
        MaskCase{"a password with an unescaped question mark was shown in part",
                 "http://u:ab?cd@host/p", "http://***@host/p"},
        MaskCase{"a port that is no number was shown", "http://host:secret/p", "http://host:***/p"},
        MaskCase{"a scheme of another kind kept its user part", "socks5://u:p@127.0.0.1:1080",
                 "socks5://***@127.0.0.1:1080"},
        MaskCase{"an empty text was changed", "", ""},
        MaskCase{"a scheme alone was changed", "http://", "http://"},
        MaskCase{"an unclosed IPv6 host was changed", "http://[::1/f", "http://[::1/f"}),
    test::FaultName{});

class AddressesInText : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AddressesInText, AreMaskedAndTheSentenceStays) {
  EXPECT_EQ(MaskAddressesIn(GetParam().text), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressesInText,
    ::testing::Values(
        MaskCase{"a log line lost its colon", "HEAD http://u:p@h/f?t=1: 200, length 5",
                 "HEAD http://***@h/f?t=***: 200, length 5"},
        MaskCase{"an address in brackets lost its bracket", "download failed (https://h/f?k=v): x",
                 "download failed (https://h/f?k=***): x"},
        MaskCase{"two addresses were not both masked", "a http://h/?x=1 b ftp://u:p@g/ c",
                 "a http://h/?x=*** b ftp://***@g/ c"},
        MaskCase{"a quoted address ran past its quote", "\"http://h/?s=1\" and more",
                 "\"http://h/?s=***\" and more"},
        MaskCase{"Chinese text around an address was changed",
                 "无法连接 http://u:p@h/f 。", "无法连接 http://***@h/f 。"},
        MaskCase{"a separator without a scheme was taken for an address", "a :// b", "a :// b"},
        MaskCase{"text without an address was changed", "步骤 下载 完成", "步骤 下载 完成"}),
    test::FaultName{});

struct WidthCase {
  const char* fault;  // what a wrong implementation would get wrong
  const char* text;
  size_t columns;
};

class DisplayWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsTerminalColumns) {
  EXPECT_EQ(DisplayWidth(GetParam().text), GetParam().columns) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayWidthTest,
    ::testing::Values(
        WidthCase{"empty text takes room", "", 0},
        WidthCase{"ASCII counted by anything but one a byte", "--silent, /S", 12},
        WidthCase{"CJK ideographs counted by bytes", "路径", 4},
        WidthCase{"mixed option counted by bytes", "--dir=路径, /D=路径", 19},
        WidthCase{"ideographic punctuation narrow", "，。（）", 8},
        WidthCase{"fullwidth letters narrow", "ＡＢ", 4},
        WidthCase{"halfwidth katakana wide", "ｱｲ", 2},
        WidthCase{"kana and hangul narrow", "かナ한", 6},
        WidthCase{"Latin-1 letters wide", "é ü", 3},
        WidthCase{"combining accent takes a column", "e\xCC\x81", 1},
        WidthCase{"combining kana voicing mark takes a column", "か\xE3\x82\x99", 2},
        WidthCase{"zero-width joiner and space take room", "a\xE2\x80\x8B\xE2\x80\x8D" "b", 2},
        WidthCase{"variation selector takes room", "\xE2\x9D\xA4\xEF\xB8\x8F", 1},
        WidthCase{"controls take room", "a\tb\n", 2},
        WidthCase{"supplementary ideograph narrow", "\xF0\xA0\x80\x80", 2},
        WidthCase{"emoji narrow", "\xF0\x9F\x98\x80", 2},
        WidthCase{"invalid bytes vanish", "a\xFF\xC3", 3}),
    test::FaultName{});

TEST(PadToWidth, PadsByColumnsNotBytes) {
  EXPECT_EQ(PadToWidth("路径", 6), "路径  ");
  EXPECT_EQ(PadToWidth("ab", 4), "ab  ");
  EXPECT_EQ(PadToWidth("路径路径", 6), "路径路径") << "a wider text is cut or changed";
}

TEST(TrimBlanks, DropsOuterSpacesAndTabsOnly) {
  EXPECT_EQ(TrimBlanks(" \tproxy : 80\t "), "proxy : 80") << "an inner blank was dropped";
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks("\r\nx\r\n"), "\r\nx\r\n") << "a line break was taken as a blank";
}

}  // namespace
}  // namespace qv
