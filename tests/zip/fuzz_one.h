// One fuzz input through the whole reader: end records, central directory, names, layout and
// every entry's data. Only ZipError may come out of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::ziptest {

void ReadWholeArchive(const uint8_t* data, size_t size);

}  // namespace qv::ziptest
