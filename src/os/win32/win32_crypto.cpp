#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "os/crypto.h"

namespace qv {

struct Hasher::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG length = 0;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Hasher::Hasher(DigestKind kind) : impl_(std::make_unique<Impl>()) {
  const wchar_t* id = kind == DigestKind::MD5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  ULONG got = 0;
  if (BCryptOpenAlgorithmProvider(&impl_->alg, id, nullptr, 0) < 0 ||
      BCryptGetProperty(impl_->alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&impl_->length),
                        sizeof impl_->length, &got, 0) < 0 ||
      BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("digest unavailable");
}

Hasher::~Hasher() = default;

void Hasher::Update(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

std::string Hasher::Final() {
  std::string out(impl_->length, '\0');
  BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(out.data()), impl_->length, 0);
  return out;
}

}  // namespace qv
