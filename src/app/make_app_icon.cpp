// Draws the program icon from the scene's logo at every size and packs it into an .ico for the
// Windows resource script (scripts/make-icon.sh). Usage: qv_make_app_icon OUT.ico [PNG_DIR]
// PNG_DIR, when given, also gets each size as icon-<side>.png to look at.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "app/pictures.h"
#include "base/exceptions.h"
#include "scene/icon_file.h"
#include "scene/offscreen.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw qv::Exception("Unable to write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qv_make_app_icon OUT.ico [PNG_DIR]\n");
    return 2;
  }
  try {
    std::vector<qv::scene::IconImage> images;
    for (int side : qv::kAppIconSizes) {
      qv::scene::IconImage image;
      image.bitmap = qv::scene::RenderPicture(qv::AppIconPicture(), side);
      // The large image as PNG keeps the file small; the small ones as DIBs, which every
      // Windows version and tool reads.
      if (side == 256) image.png = qv::scene::EncodePng(image.bitmap);
      if (argc == 3) {
        WriteFile(std::string(argv[2]) + "/icon-" + std::to_string(side) + ".png",
                  qv::scene::EncodePng(image.bitmap));
      }
      images.push_back(std::move(image));
    }
    WriteFile(argv[1], qv::scene::PackIcon(images));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
