// The faces a backend tries for a wanted one, so Chinese text never falls to a face without its
// glyphs where the wanted face is missing.
#pragma once

#include <string>
#include <vector>

namespace qv::scene {

// The wanted face first, then its other name, then the CJK-capable faces Windows and Debian
// carry, each once. Toolkits with a generic family (fontconfig's sans-serif) add it themselves.
std::vector<std::string> FontFaceChain(const std::string& wanted);

}  // namespace qv::scene
