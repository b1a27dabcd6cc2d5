// What both backends share: undoing premultiplied pixels, the faces tried for a missing font, and
// PNG bytes of a bitmap.
#include "scene/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "scene/font_faces.h"
#include "scene/offscreen.h"

namespace qv::scene {
namespace {

// Checks pixel conversion, font fallback and PNG encoding through their return values, with no
// state shared between tests. The pixel cases form a table run through one parameterised test,
// which compares whole 32-bit colours exactly, alpha in the top byte. The font tests look at order
// and duplicates in the returned list, the PNG tests at the leading bytes and at rejected input.
struct PremultipliedCase {
  const char* fault;
  uint32_t premultiplied;
  Color straight;
};

class UnpremultiplyPixel : public ::testing::TestWithParam<PremultipliedCase> {};

TEST_P(UnpremultiplyPixel, GivesTheStraightColour) {
  EXPECT_EQ(Unpremultiply(GetParam().premultiplied), GetParam().straight);
}

// A colour channel becomes channel * 255 / alpha, rounded to nearest and capped at 255. With alpha
// 0x80, 0x40 gives 64 * 255 / 128 = 127.5, hence 0x80; with alpha 0x10, 0x20 gives 510, capped to
// 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Pixels, UnpremultiplyPixel,
    ::testing::Values(
        PremultipliedCase{"opaque pixel changed", 0xFF123456, 0xFF123456},
        PremultipliedCase{"transparent pixel divides by zero", 0x00000000, 0x00000000},
        PremultipliedCase{"transparent pixel keeps stray colour", 0x00FFFFFF, 0x00000000},
        PremultipliedCase{"half alpha not doubled", 0x80404040, 0x80808080},
        PremultipliedCase{"rounding truncates instead of rounding", 0x80010203, 0x80020406},
        PremultipliedCase{"channels not kept apart", 0x80800040, 0x80FF0080},
        PremultipliedCase{"channel above alpha overflows into the next", 0x10FF2010, 0x10FFFFFF},
        PremultipliedCase{"faint alpha loses white", 0x01010101, 0x01FFFFFF}),
    test::FaultName{});

TEST(FontFaceChain, WantedFaceFirstThenItsOtherNameThenCjkFacesOnce) {
  const std::vector<std::string> chain = FontFaceChain("微软雅黑");
  // Stops the test before the indexed reads below could run past the end.
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[0], "微软雅黑");
  EXPECT_EQ(chain[1], "Microsoft YaHei");
  for (const char* face : {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "SimSun"}) {
    EXPECT_EQ(std::count(chain.begin(), chain.end(), face), 1) << face;
  }
  EXPECT_EQ(std::count(chain.begin(), chain.end(), "Microsoft YaHei"), 1);
}

TEST(FontFaceChain, EmptyWantedFaceIsNoEntry) {
  const std::vector<std::string> chain = FontFaceChain("");
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(std::count(chain.begin(), chain.end(), ""), 0);
}

TEST(EncodePng, WritesThePngSignature) {
  const std::string png = EncodePng(Bitmap{2, 1, {0xFFFF0000, 0x800000FF}});
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(EncodePng, PixelsMissingForTheSizeThrow) {
  // Two by two needs four pixels; three are given.
  EXPECT_ANY_THROW(EncodePng(Bitmap{2, 2, {0, 0, 0}}));
}

}  // namespace
}  // namespace qv::scene
