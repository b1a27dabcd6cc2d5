#include "base/text.h"

#include <gtest/gtest.h>

#include "../common/case_name.h"

namespace qv {
namespace {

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

}  // namespace
}  // namespace qv
