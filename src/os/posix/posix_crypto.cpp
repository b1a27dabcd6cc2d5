/*
 * Computes MD5 and SHA-256 digests and checks ECDSA P-256 signatures with OpenSSL. A Hasher takes
 * its bytes through any number of Update calls, then gives the digest once from Final. FromPem
 * hands out a key object after checking type and curve, so Verify does not check them again.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

#include "os/crypto.h"

namespace qv {

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

// impl_ exists before the body runs, so the throw below still frees the context.
Hasher::Hasher(DigestKind kind) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  const EVP_MD* md = kind == DigestKind::MD5 ? EVP_md5() : EVP_sha256();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, md, nullptr) != 1)
    throw std::runtime_error("digest unavailable");
}

Hasher::~Hasher() = default;

void Hasher::Update(const void* data, size_t size) {
  if (size) EVP_DigestUpdate(impl_->ctx, data, size);
}

// Gives raw bytes, not hex: 16 for MD5, 32 for SHA-256. No Update or second Final may follow.
std::string Hasher::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// ---- ECDSA P-256 -----------------------------------------------------------------------------

struct EcdsaP256PublicKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

std::unique_ptr<EcdsaP256PublicKey> EcdsaP256PublicKey::FromPem(std::string_view pem) {
  // Keeps the size within the int that BIO_new_mem_buf takes.
  if (pem.size() > 64 * 1024) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (impl->key == nullptr || EVP_PKEY_get_base_id(impl->key) != EVP_PKEY_EC) return nullptr;
  char group[64] = {0};
  size_t length = 0;
  // EVP_PKEY_EC covers other curves too; prime256v1 is OpenSSL's name for P-256.
  if (EVP_PKEY_get_utf8_string_param(impl->key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1 ||
      std::strcmp(group, "prime256v1") != 0)
    return nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free. Hashing
  // the DER form keeps the fingerprint the same however the PEM text is wrapped.
  unsigned char* der = nullptr;
  const int der_length = i2d_PUBKEY(impl->key, &der);
  if (der_length <= 0) return nullptr;
  std::string fingerprint = Sha256Hex(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(der_length)));
  OPENSSL_free(der);
  return std::unique_ptr<EcdsaP256PublicKey>(
      new EcdsaP256PublicKey(std::move(impl), std::move(fingerprint)));
}

EcdsaP256PublicKey::EcdsaP256PublicKey(std::unique_ptr<Impl> impl, std::string fingerprint)
    : impl_(std::move(impl)), fingerprint_(std::move(fingerprint)) {}

EcdsaP256PublicKey::~EcdsaP256PublicKey() = default;

bool EcdsaP256PublicKey::Verify(std::string_view message, std::string_view der_signature) const {
  std::string raw;
  // Serves as a check of the signature's form: OpenSSL gets the DER bytes, and raw is dropped.
  if (!EcdsaP256SignatureToRaw(der_signature, raw)) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  // Compared with 1 because OpenSSL may report an error as a negative value, which would count as
  // true.
  const bool valid =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, impl_->key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der_signature.data()),
                       der_signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return valid;
}

}  // namespace qv
