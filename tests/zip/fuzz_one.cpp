#include "fuzz_one.h"

#include "zip/zip_names.h"
#include "zip/zip_reader.h"

namespace qv::ziptest {

void ReadWholeArchive(const uint8_t* data, size_t size) {
  MemoryZipSource source(data, size);
  try {
    ZipReader reader(source);
    try {
      reader.CheckLayout();
    } catch (const EZipError&) {
    }
    struct Discard : ZipSink {
      void Write(const unsigned char*, size_t) override {}
    } sink;
    ZipReadBuffers buffers;
    for (const ZipEntry& entry : reader.Entries()) {
      try {
        EntryPathParts(entry.name, true);
      } catch (const EZipError&) {
      }
      try {
        reader.ReadEntry(entry, sink, buffers);
      } catch (const EZipError&) {
      }
    }
  } catch (const EZipError&) {
  }
}

}  // namespace qv::ziptest
