#include "zip/file_digest.h"

#include <memory>

#include "os/crypto.h"
#include "zip/zip_fs.h"

namespace qv {

std::string FileSha256Hex(const std::string& path) {
  std::unique_ptr<ArchiveFile> file;
  try {
    file = std::make_unique<ArchiveFile>(path);
  } catch (const ZipError&) {
    throw DigestError("无法读取文件“" + path + "”以计算校验值");
  }
  constexpr size_t kPiece = 1024 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  Hasher hasher(DigestKind::SHA256);
  uint64_t size = file->Size();
  for (uint64_t offset = 0; offset < size;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, size - offset));
    try {
      file->ReadAt(offset, buffer.get(), piece);
    } catch (const ZipError&) {
      throw DigestError("读取文件“" + path + "”失败，无法计算校验值");
    }
    hasher.Update(buffer.get(), piece);
    offset += piece;
  }
  return HexLower(hasher.Final());
}

bool FileMatchesSha256(const std::string& path, const std::string& expected_hex) {
  if (expected_hex.size() != 64) return false;
  std::string expected;
  for (char c : expected_hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    expected += c;
  }
  return FileSha256Hex(path) == expected;
}

}  // namespace qv
