#include "fuzz_one.h"

#include "zip/zip_names.h"
#include "zip/zip_reader.h"

namespace qv::ziptest {

void ReadWholeArchive(const uint8_t* data, size_t size) {
  MemoryZipSource source(data, size);
  try {
    ZipReader reader(source);
    // As unpacking does: entries are read only once their data is known not to overlap, which
    // also keeps one small input from inflating the same data over and over.
    reader.CheckLayout();
    struct Discard : ZipSink {
      void Write(const unsigned char*, size_t) override {}
    } sink;
    static ZipReadBuffers buffers;  // large: one set for the whole run
    for (const ZipEntry& entry : reader.Entries()) {
      try {
        EntryPathParts(entry.name, true);
      } catch (const ZipError&) {
      }
      try {
        reader.ReadEntry(entry, sink, buffers);
      } catch (const ZipError&) {
      }
    }
  } catch (const ZipError&) {
  }
}

}  // namespace qv::ziptest
