// Digests and signature checks through the system's crypto library (BCrypt and crypt32;
// OpenSSL's libcrypto).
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

// The SHA-256 of the bytes, as lowercase hexadecimal.
std::string Sha256Hex(std::string_view bytes);

// An ECDSA public key on the P-256 curve, from the PEM form `openssl ec -pubout` writes (a
// SubjectPublicKeyInfo).
class EcdsaP256PublicKey {
 public:
  // Nothing when the text is not exactly one such key.
  static std::unique_ptr<EcdsaP256PublicKey> FromPem(std::string_view pem);
  ~EcdsaP256PublicKey();
  EcdsaP256PublicKey(const EcdsaP256PublicKey&) = delete;
  EcdsaP256PublicKey& operator=(const EcdsaP256PublicKey&) = delete;

  // SHA-256 of the key's DER form, lowercase hex (what
  // `openssl pkey -pubin -outform DER | sha256sum` prints): names the key in messages.
  const std::string& Fingerprint() const { return fingerprint_; }
  // Whether `der_signature` is this key's ECDSA signature over SHA-256 of `message`, in the
  // strict DER form `openssl dgst -sha256 -sign` writes.
  bool Verify(std::string_view message, std::string_view der_signature) const;

 private:
  struct Impl;
  explicit EcdsaP256PublicKey(std::unique_ptr<Impl> impl, std::string fingerprint);
  std::unique_ptr<Impl> impl_;
  std::string fingerprint_;
};

// The 64 bytes r||s (big-endian, 32 each) of a DER ECDSA P-256 signature: SEQUENCE of two
// positive INTEGERs in their shortest form, nothing after. False for anything else, so both
// backends accept exactly the same encodings.
bool EcdsaP256SignatureToRaw(std::string_view der, std::string& raw);

}  // namespace qv
