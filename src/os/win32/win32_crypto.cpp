/*
 * Computes MD5 and SHA-256 digests and checks ECDSA P-256 signatures through the system's CNG
 * library. A Hasher is ready once constructed, takes its data in any number of updates and gives
 * the raw digest once at the end. FromPem turns PEM text into a key handle and a fingerprint of
 * the key's DER bytes; Verify hashes the message with a Hasher and checks the digest against the
 * signature.
 */
#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "os/crypto.h"

namespace qv {

struct Hasher::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG length = 0;
  // The hash goes before the provider it was made from. Either may still be null when the
  // constructor threw halfway.
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Hasher::Hasher(DigestKind kind) : impl_(std::make_unique<Impl>()) {
  const wchar_t* id = kind == DigestKind::MD5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  ULONG got = 0;
  // These calls return an NTSTATUS, where a negative value is a failure. The digest length is
  // asked of the provider: 16 bytes for MD5, 32 for SHA-256.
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
    // The system takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

std::string Hasher::Final() {
  std::string out(impl_->length, '\0');
  // Finishing ends the hash object's use, so no Update or second Final may follow.
  BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(out.data()), impl_->length, 0);
  return out;
}

// ---- ECDSA P-256 -----------------------------------------------------------------------------

namespace {

// The curve's name as a SubjectPublicKeyInfo carries it: OBJECT IDENTIFIER 1.2.840.10045.3.1.7.
constexpr unsigned char kP256Parameters[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

}  // namespace

struct EcdsaP256PublicKey::Impl {
  BCRYPT_KEY_HANDLE key = nullptr;
  ~Impl() {
    if (key) BCryptDestroyKey(key);
  }
};

std::unique_ptr<EcdsaP256PublicKey> EcdsaP256PublicKey::FromPem(std::string_view pem) {
  if (pem.size() > 64 * 1024) return nullptr;
  const std::string text(pem);
  // The conversion below accepts other PEM headers too, so the label is checked here.
  if (text.find("-----BEGIN PUBLIC KEY-----") == std::string::npos) return nullptr;
  DWORD der_size = 0;
  // The first call only asks for the size; the second one decodes.
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &der_size, nullptr, nullptr) ||
      der_size == 0)
    return nullptr;
  std::vector<BYTE> der(der_size);
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &der_size, nullptr, nullptr))
    return nullptr;
  // Cut to the bytes really written, because the fingerprint covers the whole vector.
  der.resize(der_size);
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), der_size,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &info_size))
    return nullptr;
  auto impl = std::make_unique<Impl>();
  const CRYPT_OBJID_BLOB& parameters = info->Algorithm.Parameters;
  // An EC key names its curve in the parameters, so both identifiers must match. The length is
  // compared first, which keeps memcmp inside the decoded data.
  const bool p256 =
      info->Algorithm.pszObjId != nullptr &&
      std::string(info->Algorithm.pszObjId) == szOID_ECC_PUBLIC_KEY &&
      parameters.cbData == sizeof kP256Parameters &&
      std::memcmp(parameters.pbData, kP256Parameters, sizeof kP256Parameters) == 0;
  const bool imported =
      p256 && CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &impl->key);
  // The decoder allocated this block; it is needed until the import is done and is freed before
  // the result is looked at, so both outcomes release it.
  LocalFree(info);
  if (!imported) return nullptr;
  const std::string_view der_bytes(reinterpret_cast<const char*>(der.data()), der.size());
  return std::unique_ptr<EcdsaP256PublicKey>(
      new EcdsaP256PublicKey(std::move(impl), Sha256Hex(der_bytes)));
}

EcdsaP256PublicKey::EcdsaP256PublicKey(std::unique_ptr<Impl> impl, std::string fingerprint)
    : impl_(std::move(impl)), fingerprint_(std::move(fingerprint)) {}

EcdsaP256PublicKey::~EcdsaP256PublicKey() = default;

bool EcdsaP256PublicKey::Verify(std::string_view message, std::string_view der_signature) const {
  std::string raw;
  if (!EcdsaP256SignatureToRaw(der_signature, raw)) return false;
  Hasher hasher(DigestKind::SHA256);
  hasher.Update(message.data(), message.size());
  std::string digest = hasher.Final();
  // CNG wants r and s side by side at fixed width, hence the converted form. Any status but 0, a
  // mismatch included, counts as not verified.
  return BCryptVerifySignature(impl_->key, nullptr, reinterpret_cast<PUCHAR>(digest.data()),
                               static_cast<ULONG>(digest.size()),
                               reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()),
                               0) == 0;
}

}  // namespace qv
