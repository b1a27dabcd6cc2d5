/*
 * Builds the fallback list by appending candidates in order of preference, skipping blanks and
 * repeats, so the earliest position wins.
 */
#include "scene/font_faces.h"

#include <algorithm>

namespace qv::scene {

std::vector<std::string> FontFaceChain(const std::string& wanted) {
  static const char* const kCjkFaces[] = {
      "Microsoft YaHei", "Noto Sans CJK SC",    "Noto Sans SC",       "SimSun",
      "NSimSun",         "WenQuanYi Micro Hei", "Droid Sans Fallback"};
  std::vector<std::string> chain;
  // An empty wanted face adds nothing; wanting "SimSun" puts it first and drops its later turn in
  // the table.
  auto add = [&chain](const std::string& face) {
    if (!face.empty() && std::find(chain.begin(), chain.end(), face) == chain.end()) {
      chain.push_back(face);
    }
  };
  add(wanted);
  // The face's Chinese name is what Windows lists in Chinese locales only.
  if (wanted == "微软雅黑") add("Microsoft YaHei");
  if (wanted == "Microsoft YaHei") add("微软雅黑");
  for (const char* face : kCjkFaces) add(face);
  return chain;
}

}  // namespace qv::scene
