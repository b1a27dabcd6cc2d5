// Windows icon files (.ico): several square images of one picture, packed for the resource
// compiler and Explorer.
#pragma once

#include <string>
#include <vector>

#include "scene/painter.h"

namespace qv::scene {

struct IconImage {
  Bitmap bitmap;    // square, 1 to 256 pixels a side
  std::string png;  // when set it is stored as it is (the bitmap then only gives the size);
                    // otherwise the bitmap goes in as a 32-bit DIB with its mask
};

// The .ico file's bytes, images in the given order. Throws qv::Exception on an empty list, a
// side outside 1..256, a bitmap that is not square or whose pixels don't match its size.
std::string PackIcon(const std::vector<IconImage>& images);

}  // namespace qv::scene
