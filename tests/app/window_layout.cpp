// Prints the installer window's layout as shell variables, read from the window's own scene
// and constants, for the window checks in scripts (scripts/test.d/app.sh, tests/e2e/e2e.sh):
// eval "$(qv_window_layout)". Rectangles are "X Y W H" in window pixels, points "X Y",
// colours "R G B".
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/main_scene.h"
#include "app/main_window.h"
#include "scene/scene.h"
#include "scene/style.h"

namespace {

using qv::scene::Color;
using qv::scene::Element;
using qv::scene::RectF;

std::string Rect(const RectF& r) {
  char out[96];
  std::snprintf(out, sizeof out, "%ld %ld %ld %ld", std::lround(r.x), std::lround(r.y),
                std::lround(r.width), std::lround(r.height));
  return out;
}

std::string Rgb(Color c) {
  char out[32];
  std::snprintf(out, sizeof out, "%d %d %d", qv::scene::Red(c), qv::scene::Green(c), qv::scene::Blue(c));
  return out;
}

void Print(const char* name, const std::string& value) {
  std::string quoted;  // single quotes, as the shell reads them back
  for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  std::printf("%s='%s'\n", name, quoted.c_str());
}

template <class T>
T& Need(const qv::scene::Scene& scene, const char* name) {
  T* element = scene.Find<T>(name);
  if (element == nullptr) throw std::runtime_error(std::string("the scene has no element ") + name);
  return *element;
}

const qv::scene::StylePart& Background(const qv::scene::Control& control) {
  const qv::scene::Style* style = control.FindStyle();
  const qv::scene::StylePart* part = style != nullptr ? style->Part("background") : nullptr;
  if (part == nullptr || part->animations.empty()) {
    throw std::runtime_error(control.Name() + " has no background with a hover colour");
  }
  return *part;
}

bool Covered(const Element& element, double x, double y) {
  for (const auto& child : element.Children()) {
    if (child->AbsoluteBounds().Contains(x, y) || Covered(*child, x, y)) return true;
  }
  return false;
}

}  // namespace

int main() {
  try {
    auto scene = qv::BuildMainScene();
    const auto& root = Need<qv::scene::Background>(*scene, "root");
    const auto& install = Need<qv::scene::Button>(*scene, "install_button");
    const auto& browse = Need<qv::scene::Button>(*scene, "browse_button");
    const auto& box = Need<qv::scene::TextBox>(*scene, "folder_box");
    const auto& close = Need<qv::scene::PictureButton>(*scene, "close_button");
    const auto& link = Need<qv::scene::Text>(*scene, "vendor_link");
    const auto& status = Need<qv::scene::Text>(*scene, "status_line");

    Print("QV_CAPTION", qv::kMainCaption);
    Print("QV_WINDOW", Rect({0, 0, qv::kMainWidth, qv::kMainHeight}));
    // A point of the bare background, hidden elements counted as there: the middle of the
    // longest bare stretch of any column, away from the elements' edges.
    RectF window = root.AbsoluteBounds();
    double bx = -1, by = -1;
    int best = 0;
    for (int x = 10; x + 10 < static_cast<int>(window.width); x += 10) {
      int run = 0;
      for (int y = 0; y <= static_cast<int>(window.height); ++y) {
        bool bare = y < static_cast<int>(window.height) && !Covered(root, x, y) &&
                    !Covered(root, x - 5, y) && !Covered(root, x + 5, y);
        if (bare) {
          ++run;
          continue;
        }
        if (run > best) {
          best = run;
          bx = x;
          by = y - 1 - run / 2;
        }
        run = 0;
      }
    }
    if (best < 5) throw std::runtime_error("no bare background in the window");
    Print("QV_BACKGROUND_AT", std::to_string(std::lround(bx)) + " " + std::to_string(std::lround(by)));
    Print("QV_BACKGROUND", Rgb(root.fill));
    Print("QV_INSTALL", Rect(install.AbsoluteBounds()));
    Print("QV_INSTALL_REST", Rgb(Background(install).fill));
    Print("QV_INSTALL_HOVER", Rgb(Background(install).animations.front().to));
    Print("QV_BROWSE", Rect(browse.AbsoluteBounds()));
    Print("QV_BROWSE_REST", Rgb(Background(browse).fill));
    Print("QV_BROWSE_HOVER", Rgb(Background(browse).animations.front().to));
    Print("QV_FOLDER_BOX", Rect(box.AbsoluteBounds()));
    Print("QV_FOLDER_EDIT", Rect(box.ContentBounds()));
    Print("QV_CLOSE", Rect(close.AbsoluteBounds()));
    Print("QV_LINK", Rect(link.AbsoluteBounds()));
    Print("QV_STATUS", Rect(status.AbsoluteBounds()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv_window_layout: %s\n", e.what());
    return 1;
  }
  return 0;
}
