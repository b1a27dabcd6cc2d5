// The .ico packer: directory, DIB layout and mask, PNG images kept as they are, bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "common/case_name.h"
#include "scene/icon_file.h"

namespace qv::scene {
namespace {

// Reads little-endian: bytes 00 01 give 256. The cast to uint8_t comes first because a signed char
// of 0x80 or more would spread its sign into the upper bits. at() throws past the end, so an icon
// cut short fails the test.
uint32_t U16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s.at(at)) | static_cast<uint32_t>(static_cast<uint8_t>(s.at(at + 1))) << 8;
}
uint32_t U32(const std::string& s, size_t at) { return U16(s, at) | U16(s, at + 2) << 16; }

// One factor is widened before the multiplication, so the count is computed in size_t. A fill of 0
// gives fully transparent pixels.
Bitmap Square(int side, Color fill) {
  return Bitmap{side, side, std::vector<Color>(static_cast<size_t>(side) * side, fill)};
}

TEST(PackIcon, DirectoryDibAndPngLaidOutForWindows) {
  // 2x2: top row opaque red, transparent; bottom row green, blue.
  IconImage small{Bitmap{2, 2, {0xFFFF0000, 0x00000000, 0xFF00FF00, 0x800000FF}}, {}};
  // The length is 8 signature bytes and 9 of filler. A non-empty png is what makes the packer
  // store it instead of building a DIB.
  IconImage large{Square(256, 0), std::string("\x89PNG\r\n\x1a\n-stand-in", 17)};
  const std::string ico = PackIcon({small, large});

  EXPECT_EQ(U16(ico, 0), 0u);
  EXPECT_EQ(U16(ico, 2), 1u) << "type 1 is an icon";
  ASSERT_EQ(U16(ico, 4), 2u);
  // Comes to 64: a mask row of 2 pixels needs 2 bits but takes 4 bytes.
  const size_t dibSize = 40 + 2 * 2 * 4 + 2 * 4;  // header, colours, mask rows of 4 bytes
  // entry 0: the 2x2 DIB right after the directory
  EXPECT_EQ(static_cast<uint8_t>(ico[6]), 2);
  EXPECT_EQ(static_cast<uint8_t>(ico[7]), 2);
  EXPECT_EQ(U16(ico, 10), 1u) << "planes";
  EXPECT_EQ(U16(ico, 12), 32u) << "bits per pixel";
  EXPECT_EQ(U32(ico, 14), dibSize);
  // 38, as the directory is a 6 byte header and 16 bytes per entry.
  EXPECT_EQ(U32(ico, 18), 6u + 2 * 16);
  // entry 1: 256 is written as 0; the PNG follows the DIB
  EXPECT_EQ(static_cast<uint8_t>(ico[22]), 0);
  EXPECT_EQ(static_cast<uint8_t>(ico[23]), 0);
  EXPECT_EQ(U32(ico, 30), large.png.size());
  // 38 + 64 = 102; with the 17 PNG bytes the whole icon is 119.
  EXPECT_EQ(U32(ico, 34), 6u + 2 * 16 + dibSize);
  ASSERT_EQ(ico.size(), 6 + 2 * 16 + dibSize + large.png.size());
  EXPECT_EQ(ico.substr(U32(ico, 34)), large.png) << "the PNG stored byte for byte";

  const size_t dib = U32(ico, 18);
  EXPECT_EQ(U32(ico, dib), 40u);
  EXPECT_EQ(U32(ico, dib + 4), 2u);
  EXPECT_EQ(U32(ico, dib + 8), 4u) << "height counts colour and mask rows";
  EXPECT_EQ(U16(ico, dib + 14), 32u);
  // rows bottom-up, each pixel B G R A
  EXPECT_EQ(U32(ico, dib + 40), 0xFF00FF00u) << "first stored row is the bottom one";
  EXPECT_EQ(U32(ico, dib + 44), 0x800000FFu) << "half-transparent alpha kept";
  EXPECT_EQ(U32(ico, dib + 48), 0xFFFF0000u);
  EXPECT_EQ(U32(ico, dib + 52), 0x00000000u);
  // mask, bottom-up: bottom row all drawn, top row's second pixel transparent
  EXPECT_EQ(static_cast<uint8_t>(ico[dib + 56]), 0x00);
  // The highest bit is the leftmost pixel, so the second pixel is 0x40. The blue pixel's alpha of
  // 0x80 counts as drawn, which is why the bottom row's byte is 0.
  EXPECT_EQ(static_cast<uint8_t>(ico[dib + 60]), 0x40);
}

struct SideCase {
  const char* fault;
  int side;
  // Bytes per mask row, one bit a pixel, rounded up to a multiple of 4: 33 pixels need 5 bytes and
  // take 8.
  size_t mask_stride;
};

class PackIconSide : public ::testing::TestWithParam<SideCase> {};

TEST_P(PackIconSide, MaskRowsPaddedToFourBytes) {
  const SideCase& c = GetParam();
  const std::string ico = PackIcon({IconImage{Square(c.side, 0), {}}});
  // For side 33: 40 + 4356 + 264 = 4660.
  const size_t size = 40 + static_cast<size_t>(c.side) * c.side * 4 + c.mask_stride * c.side;
  EXPECT_EQ(U32(ico, 14), size);
  EXPECT_EQ(ico.size(), 6 + 16 + size);
  // With a single entry the DIB starts at 22, and this field lies 20 bytes into its header.
  EXPECT_EQ(U32(ico, 22 + 20), size - 40) << "biSizeImage";
  // every pixel transparent: each row's mask bits set, its padding clear
  const size_t mask = 22 + 40 + static_cast<size_t>(c.side) * c.side * 4;
  // Tests the row's last pixel: for side 33 that is byte 4, bit 0x80; for side 40 byte 4, bit
  // 0x01.
  EXPECT_EQ(static_cast<uint8_t>(ico[mask + (c.side - 1) / 8]) & (0x80 >> ((c.side - 1) % 8)),
            0x80 >> ((c.side - 1) % 8));
  // At side 32 the row has no padding and its last byte holds pixels, so the check would fail
  // there.
  if (c.side % 32 != 0) {
    EXPECT_EQ(ico[mask + c.mask_stride - 1], '\0') << "padding left clear";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sides, PackIconSide,
    ::testing::Values(SideCase{"one pixel still pads its mask row to four bytes", 1, 4},
                      SideCase{"thirty two pixels fill one row exactly", 32, 4},
                      SideCase{"thirty three pixels need a second word", 33, 8},
                      SideCase{"forty pixels as Explorer s 250 percent small icon", 40, 8}),
    test::FaultName{});

struct BadCase {
  const char* fault;
  std::vector<IconImage> images;
};

class PackIconRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(PackIconRejects, Throws) {
  // Accepts the base class, so which kind of Exception is thrown stays open.
  EXPECT_THROW(PackIcon(GetParam().images), Exception);
}

// 257 is the first side that does not fit: the directory has one byte for it, and 0 already means
// 256. The last case gives 3 pixels where 2x2 needs 4.
INSTANTIATE_TEST_SUITE_P(
    Bad, PackIconRejects,
    ::testing::Values(
        BadCase{"no image at all", {}},
        BadCase{"zero pixel side", {IconImage{Bitmap{0, 0, {}}, {}}}},
        BadCase{"side over 256 cannot be written", {IconImage{Square(257, 0), {}}}},
        BadCase{"not square", {IconImage{Bitmap{2, 1, {0, 0}}, {}}}},
        BadCase{"pixels missing for the size", {IconImage{Bitmap{2, 2, {0, 0, 0}}, {}}}}),
    test::FaultName{});

}  // namespace
}  // namespace qv::scene
