// Digests through the system's crypto library (BCrypt; OpenSSL's libcrypto).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

enum class DigestKind { MD5, SHA256 };

// An incremental digest. Update any number of times, then Final once.
class Hasher {
 public:
  explicit Hasher(DigestKind kind);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(const void* data, size_t size);
  // The digest bytes (16 for MD5, 32 for SHA-256). The hasher is spent afterwards.
  std::string Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lowercase hexadecimal of the bytes.
std::string HexLower(std::string_view bytes);

}  // namespace qv
