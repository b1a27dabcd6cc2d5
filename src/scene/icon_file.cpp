/*
 * Packs images into one icon file: a 6-byte header, a 16-byte directory entry per image, then the
 * image data. Every image is checked and encoded first, because the directory states each one's
 * size and offset before any data follows. Images without PNG bytes are turned into 32-bit bitmaps
 * with a mask.
 */
#include "scene/icon_file.h"

#include <cstdint>

#include "base/exceptions.h"
#include "base/little_endian.h"

namespace qv::scene {
namespace {

// BITMAPINFOHEADER, then BGRA rows bottom-up, then the AND mask (set where fully transparent;
// only pre-XP systems use it, but a wrong one shows as black squares there).
std::string Dib(const Bitmap& b) {
  const uint32_t side = static_cast<uint32_t>(b.width);
  // Mask rows hold one bit per pixel, padded to whole 32-bit words: a side of 48 gives (48 + 31) /
  // 32 * 4 = 8 bytes.
  const uint32_t mask_stride = (side + 31) / 32 * 4;
  const uint32_t image_bytes = side * side * 4 + mask_stride * side;
  std::string out;
  out.reserve(40 + image_bytes);
  AppendLittleEndian32(out, 40);
  AppendLittleEndian32(out, side);
  AppendLittleEndian32(out, side * 2);  // colour rows and mask rows together
  AppendLittleEndian16(out, 1);
  AppendLittleEndian16(out, 32);
  AppendLittleEndian32(out, 0);  // BI_RGB
  AppendLittleEndian32(out, image_bytes);
  AppendLittleEndian32(out, 0);
  AppendLittleEndian32(out, 0);
  AppendLittleEndian32(out, 0);
  AppendLittleEndian32(out, 0);
  for (int y = b.height - 1; y >= 0; --y) {
    for (int x = 0; x < b.width; ++x) AppendLittleEndian32(out, b.At(x, y));  // 0xAARRGGBB: B, G, R, A
  }
  for (int y = b.height - 1; y >= 0; --y) {
    std::string row(mask_stride, '\0');
    for (int x = 0; x < b.width; ++x) {
      // The leftmost pixel takes the top bit, so x = 10 sets 0x20 in byte 1.
      if (Alpha(b.At(x, y)) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out += row;
  }
  return out;
}

}  // namespace

std::string PackIcon(const std::vector<IconImage>& images) {
  if (images.empty()) throw Exception("An icon needs at least one image");
  if (images.size() > 0xFFFF) throw Exception("Too many images for one icon");
  std::vector<std::string> data;
  for (const IconImage& image : images) {
    const Bitmap& b = image.bitmap;
    if (b.width < 1 || b.width > 256 || b.height != b.width) {
      throw Exception("Icon images are squares of 1 to 256 pixels");
    }
    // At() does no bounds check, so the count must match before Dib reads the pixels; for PNG
    // images they stay unread.
    if (image.png.empty() &&
        b.pixels.size() != static_cast<size_t>(b.width) * static_cast<size_t>(b.height)) {
      throw Exception("An icon bitmap's pixels don't match its size");
    }
    data.push_back(image.png.empty() ? Dib(b) : image.png);
  }
  std::string out;
  AppendLittleEndian16(out, 0);
  AppendLittleEndian16(out, 1);  // an icon, not a cursor
  AppendLittleEndian16(out, static_cast<uint32_t>(images.size()));
  // Data starts right after the directory: two images put the first at 6 + 32 = 38, and each later
  // offset adds the size before it.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const int side = images[i].bitmap.width;
    out += static_cast<char>(side == 256 ? 0 : side);  // 0 stands for 256
    out += static_cast<char>(side == 256 ? 0 : side);
    out += '\0';  // no palette
    out += '\0';
    AppendLittleEndian16(out, 1);
    AppendLittleEndian16(out, 32);
    AppendLittleEndian32(out, static_cast<uint32_t>(data[i].size()));
    AppendLittleEndian32(out, offset);
    offset += static_cast<uint32_t>(data[i].size());
  }
  for (const std::string& d : data) out += d;
  return out;
}

}  // namespace qv::scene
