/*
 * Hashes a source piece by piece through one reused buffer and compares digests as lowercase
 * hexadecimal text. The path form opens the file and hands it to the form for an open source; both
 * turn ZipError into DigestError, while a requested stop leaves as ExtractStopped.
 */
#include "zip/file_digest.h"

#include <memory>

#include "os/crypto.h"
#include "zip/zip_error.h"
#include "zip/zip_fs.h"

namespace qv {

std::string FileSha256Hex(const std::string& path) {
  std::unique_ptr<ArchiveFile> file;
  try {
    file = std::make_unique<ArchiveFile>(path);
  } catch (const ZipError&) {
    throw DigestError("无法读取文件“" + path + "”以计算校验值");
  }
  return SourceSha256Hex(*file, path);
}

std::string SourceSha256Hex(ZipSource& source, const std::string& path,
                            const std::function<bool()>& stop_requested) {
  ZipSource* file = &source;
  constexpr size_t kPiece = 1024 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  Hasher hasher(DigestKind::SHA256);
  uint64_t size = file->Size();
  // The size is taken once: 2.5 MiB goes in as 1 MiB, 1 MiB and 512 KiB, and an empty source gives
  // the digest of no bytes.
  for (uint64_t offset = 0; offset < size;) {
    // Asked before each piece, so a stop waits for at most one read and hash.
    if (stop_requested && stop_requested()) throw ExtractStopped("校验已停止");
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

namespace {

// The expected digest in lower case, or empty when it is not 64 hexadecimal digits.
std::string NormalDigest(const std::string& expected_hex) {
  if (expected_hex.size() != 64) return "";
  std::string expected;
  for (char c : expected_hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    expected += c;
  }
  return expected;
}

}  // namespace

bool FileMatchesSha256(const std::string& path, const std::string& expected_hex) {
  const std::string expected = NormalDigest(expected_hex);
  // A malformed expected value gives false before the file is opened, so even an unreadable file
  // throws nothing then.
  return !expected.empty() && FileSha256Hex(path) == expected;
}

bool SameSha256Hex(const std::string& hex, const std::string& expected_hex) {
  const std::string expected = NormalDigest(expected_hex);
  return !expected.empty() && hex == expected;
}

}  // namespace qv
