/*
 * Turns PEM files into a certificate context that is linked to its RSA private key in a CryptoAPI
 * container. The constructor splits the certificate file into PEM blocks and builds the context
 * from the first certificate. RsaKeyOf then finds the key, unwrapping PKCS#8 and decrypting PBES2
 * where needed, and ImportKey stores it, compares it with the certificate and links the two. The
 * context has to exist before ImportKey runs, because the comparison reads its public key. Bad
 * files and refused system calls surface as HttpClientError.
 */
#include "http/win32/win32_client_certificate.h"

#include <bcrypt.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/exceptions.h"
#include "os/crypto.h"
#include "os/stream.h"
#include "os/win32/win32_error.h"
#include "os/win32/win32_text.h"

namespace qv::win32 {

namespace {

using Bytes = std::string;

// Key material is wiped before its memory goes back.
struct Secret {
  Bytes bytes;
  Secret() = default;
  explicit Secret(Bytes b) : bytes(std::move(b)) {}
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes(std::move(other.bytes)) { other.Wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    // The old key is wiped first, because the assignment may free or reuse its buffer.
    Wipe();
    bytes = std::move(other.bytes);
    other.Wipe();
    return *this;
  }
  void Wipe() {
    // SecureZeroMemory is not optimised away, as a plain memset on memory about to be freed could
    // be.
    if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
    bytes.clear();
  }
};

// Being noreturn, it can end functions such as ReadPemFile and RsaKeyOf without a return value
// after it.
[[noreturn]] void Fail(ClientCertificateFailure kind, const std::string& detail = {}) {
  throw HttpClientError(ClientCertificateMessage(kind, detail));
}

// A failure of the system's key store, not of the user's files.
[[noreturn]] void FailSystem(const char* what) {
  // Read before any other work, since later calls may overwrite the thread's last error.
  const DWORD code = GetLastError();
  std::string text = ErrorMessage(code);
  if (text.empty()) text = "error " + std::to_string(code);
  throw HttpClientError(std::string("The client certificate could not be prepared: ") + what +
                        " (" + text + ")");
}

// PEM files are small; anything much larger is not one.
constexpr int64_t kMaxPemSize = 1 << 20;

// The caller chooses `unreadable`, so one reader can report either a bad certificate file or a bad
// key file.
Bytes ReadPemFile(const std::string& path, ClientCertificateFailure unreadable) {
  try {
    FileStream in(path, fmOpenRead | fmShareDenyNone);
    const int64_t size = in.Size();
    // An empty file, one above 1048576 bytes and a short read below all end in the same failure.
    if (size <= 0 || size > kMaxPemSize) Fail(unreadable, path);
    Bytes text(static_cast<size_t>(size), '\0');
    if (in.Read(text.data(), static_cast<int32_t>(size)) != size) Fail(unreadable, path);
    return text;
  } catch (const HttpClientError&) {
    // A failure already raised by Fail passes unchanged; any other Exception becomes the caller's
    // `unreadable` failure with the path.
    throw;
  } catch (const Exception&) {
    Fail(unreadable, path);
  }
}

struct PemBlock {
  std::string label;
  bool legacy_encrypted = false;  // "Proc-Type: 4,ENCRYPTED" headers
  Secret der;
};

// Blocks come back in file order and text between them is ignored. A block without its end marker
// stops the scan but keeps those already found; one whose base64 does not decode is left out.
std::vector<PemBlock> PemBlocks(const Bytes& text) {
  std::vector<PemBlock> blocks;
  static const std::string kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
  size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string::npos) {
    const size_t label_start = pos + kBegin.size();
    const size_t label_end = text.find(kDashes, label_start);
    if (label_end == std::string::npos) break;
    PemBlock block;
    block.label = text.substr(label_start, label_end - label_start);
    const size_t body = label_end + kDashes.size();
    // The end marker must repeat the label, so "RSA PRIVATE KEY" is not closed by the end of a
    // "PRIVATE KEY" block.
    const size_t end = text.find(kEnd + block.label + kDashes, body);
    if (end == std::string::npos) break;
    pos = end + kEnd.size();
    Secret base64(text.substr(body, end - body));
    if (base64.bytes.find("Proc-Type:") != std::string::npos) {
      // The body holds header lines and encrypted data, so der stays empty and the flag alone
      // tells RsaKeyOf to refuse the block.
      block.legacy_encrypted = true;
      blocks.push_back(std::move(block));
      continue;
    }
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(base64.bytes.size());
    // Without an output buffer the call only reports the size needed; the second call fills the
    // buffer and sets size to the bytes written.
    if (!CryptStringToBinaryA(base64.bytes.data(), length, CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr)) {
      continue;
    }
    block.der.bytes.assign(size, '\0');
    if (!CryptStringToBinaryA(base64.bytes.data(), length, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(block.der.bytes.data()), &size, nullptr,
                              nullptr)) {
      continue;
    }
    block.der.bytes.resize(size);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first, because the subtraction would wrap around for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Just enough DER for the PKCS#8 layers and the PBES2 parameters (CryptoAPI has no structure
// for the latter), one reader for all of them.
class DerReader {
 public:
  static constexpr unsigned char kInteger = 0x02, kOctets = 0x04, kNull = 0x05, kOid = 0x06,
                                 kSequence = 0x30;

  // The reader borrows the bytes without copying, so they must outlive it and the readers cut from
  // it.
  explicit DerReader(const Bytes& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  DerReader() = default;

  // Tests the next tag without consuming it, which is how DecryptPkcs8 tells an absent optional
  // field from a malformed one. False at the end of the data.
  bool Peek(unsigned char tag) const {
    return p_ < end_ && static_cast<unsigned char>(*p_) == tag;
  }
  // Gives the element's content as a reader of its own and steps past the element, so a nested
  // level can be read while this one stands at the next sibling. On failure neither reader moves.
  bool Read(unsigned char tag, DerReader& content) {
    const char* start = nullptr;
    size_t length = 0;
    if (!Next(tag, start, length)) return false;
    content.p_ = start;
    content.end_ = start + length;
    return true;
  }
  bool Read(unsigned char tag, Bytes& content) {
    const char* start = nullptr;
    size_t length = 0;
    if (!Next(tag, start, length)) return false;
    content.assign(start, length);
    return true;
  }
  // Five bytes are allowed because DER puts a zero before a value whose top bit is set: content 00
  // FF FF FF FF gives 4294967295, while 80 alone is negative and refused. A refused integer may
  // already have been consumed.
  bool ReadSmallInteger(uint32_t& value) {
    Bytes bytes;
    if (!Read(kInteger, bytes) || bytes.empty() || bytes.size() > 5) return false;
    if (static_cast<unsigned char>(bytes[0]) & 0x80) return false;  // negative
    uint64_t v = 0;
    for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(v);
    return true;
  }

 private:
  // Finds the bounds of one element's content, moving p_ only on success. A length below 128 fits
  // in one byte; otherwise the low seven bits count the length bytes that follow, so 82 01 0A
  // gives count 2 and a length of 266.
  bool Next(unsigned char tag, const char*& start, size_t& length) {
    if (!Peek(tag) || end_ - p_ < 2) return false;
    const char* q = p_ + 1;
    size_t n = static_cast<unsigned char>(*q++);
    if (n & 0x80) {
      const size_t count = n & 0x7F;
      // A count of 0 would be the indefinite length, which DER does not allow; at most four bytes
      // keep n within 32 bits.
      if (count == 0 || count > 4 || static_cast<size_t>(end_ - q) < count) return false;
      n = 0;
      for (size_t i = 0; i < count; ++i) n = (n << 8) | static_cast<unsigned char>(*q++);
    }
    // Compares with the bytes left instead of computing q + n first, which could point past the
    // end for an oversized length.
    if (n > static_cast<size_t>(end_ - q)) return false;
    start = q;
    length = n;
    p_ = q + n;
    return true;
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
};

// Object identifiers as their DER content bytes.
const Bytes kRsaEncryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
const Bytes kEcPublicKey("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
const Bytes kEd25519("\x2B\x65\x70", 3);
const Bytes kPbes2("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x0D", 9);
const Bytes kPbkdf2("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x0C", 9);
const Bytes kHmacSha1("\x2A\x86\x48\x86\xF7\x0D\x02\x07", 8);
const Bytes kHmacSha256("\x2A\x86\x48\x86\xF7\x0D\x02\x09", 8);
const Bytes kAes128Cbc("\x60\x86\x48\x01\x65\x03\x04\x01\x02", 9);
const Bytes kAes256Cbc("\x60\x86\x48\x01\x65\x03\x04\x01\x2A", 9);

std::string KeyKindName(const Bytes& oid) {
  if (oid == kEcPublicKey) return "EC";
  if (oid == kEd25519) return "Ed25519";
  return "not RSA";
}

// The RSA key (PKCS#1) inside a PKCS#8 PrivateKeyInfo; false when it is not one.
bool RsaKeyOfPkcs8(const Bytes& der, Secret& rsa_key) {
  DerReader top(der), info, algorithm;
  Bytes oid;
  uint32_t version = 0;
  if (!top.Read(DerReader::kSequence, info) || !info.ReadSmallInteger(version) ||
      !info.Read(DerReader::kSequence, algorithm) || !algorithm.Read(DerReader::kOid, oid)) {
    return false;
  }
  // A key of another kind throws here instead of returning false, so callers do not report it as
  // an unreadable file or a wrong password.
  if (oid != kRsaEncryption) Fail(ClientCertificateFailure::UnsupportedKey, KeyKindName(oid));
  return info.Read(DerReader::kOctets, rsa_key.bytes);
}

struct AlgorithmHandle {
  BCRYPT_ALG_HANDLE h = nullptr;
  ~AlgorithmHandle() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};

struct KeyHandle {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~KeyHandle() {
    if (h) BCryptDestroyKey(h);
  }
};

[[noreturn]] void FailCrypto(const char* what, NTSTATUS status) {
  throw HttpClientError(std::string("The client certificate could not be prepared: ") + what +
                        " (status " + std::to_string(static_cast<uint32_t>(status)) + ")");
}

// PKCS#8 EncryptedPrivateKeyInfo with PBES2 (PBKDF2, AES-CBC), as OpenSSL writes it.
Secret DecryptPkcs8(const Bytes& der, const std::string& password, const std::string& path) {
  DerReader top(der), info, algorithm, params, kdf, kdf_params, prf, scheme;
  // prf_oid starts as HMAC-SHA1, the PKCS#5 default when the parameters name no function.
  Bytes oid, salt, iv, data, prf_oid = kHmacSha1;
  uint32_t iterations = 0, key_length = 0;
  // Leaves by the exception from Fail, so the code after each check can rely on the fields having
  // been read.
  auto malformed = [&] { Fail(ClientCertificateFailure::KeyUnreadable, path); };
  if (!top.Read(DerReader::kSequence, info) || !info.Read(DerReader::kSequence, algorithm) ||
      !algorithm.Read(DerReader::kOid, oid)) {
    malformed();
  }
  if (oid != kPbes2) Fail(ClientCertificateFailure::UnsupportedKey, "encrypted other than PBES2");
  if (!algorithm.Read(DerReader::kSequence, params) || !params.Read(DerReader::kSequence, kdf) ||
      !kdf.Read(DerReader::kOid, oid)) {
    malformed();
  }
  if (oid != kPbkdf2) Fail(ClientCertificateFailure::UnsupportedKey, "derived other than PBKDF2");
  if (!kdf.Read(DerReader::kSequence, kdf_params) ||
      !kdf_params.Read(DerReader::kOctets, salt) || !kdf_params.ReadSmallInteger(iterations) ||
      iterations == 0) {
    malformed();
  }
  // The key length is optional; 0 stands for "not given" when it is compared with the cipher's
  // length below.
  if (kdf_params.Peek(DerReader::kInteger) && !kdf_params.ReadSmallInteger(key_length)) {
    malformed();
  }
  if (kdf_params.Peek(DerReader::kSequence) &&
      (!kdf_params.Read(DerReader::kSequence, prf) || !prf.Read(DerReader::kOid, prf_oid))) {
    malformed();
  }
  // The IV is one AES block, and CBC data is a whole number of 16-byte blocks: 1232 bytes pass,
  // 1230 do not. The data comes from info, not params, since it follows the algorithm in the outer
  // sequence.
  if (!params.Read(DerReader::kSequence, scheme) || !scheme.Read(DerReader::kOid, oid) ||
      !scheme.Read(DerReader::kOctets, iv) || iv.size() != 16 ||
      !info.Read(DerReader::kOctets, data) || data.empty() || data.size() % 16 != 0) {
    malformed();
  }
  const ULONG aes_length = oid == kAes128Cbc ? 16 : oid == kAes256Cbc ? 32 : 0;
  if (aes_length == 0) Fail(ClientCertificateFailure::UnsupportedKey, "cipher other than AES-CBC");
  if (key_length != 0 && key_length != aes_length) malformed();
  const wchar_t* hash = prf_oid == kHmacSha256 ? BCRYPT_SHA256_ALGORITHM
                        : prf_oid == kHmacSha1 ? BCRYPT_SHA1_ALGORITHM
                                               : nullptr;
  if (hash == nullptr) Fail(ClientCertificateFailure::UnsupportedKey, "PBKDF2 digest");
  // An encrypted key with no password cannot be opened, as with OpenSSL.
  if (password.empty()) Fail(ClientCertificateFailure::WrongPassword);

  AlgorithmHandle hmac, aes;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&hmac.h, hash, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!BCRYPT_SUCCESS(status)) FailCrypto("no HMAC", status);
  Secret aes_key(Bytes(aes_length, '\0'));
  status = BCryptDeriveKeyPBKDF2(
      hmac.h, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
      static_cast<ULONG>(password.size()), reinterpret_cast<PUCHAR>(salt.data()),
      static_cast<ULONG>(salt.size()), iterations,
      reinterpret_cast<PUCHAR>(aes_key.bytes.data()), aes_length, 0);
  if (!BCRYPT_SUCCESS(status)) FailCrypto("key derivation failed", status);
  status = BCryptOpenAlgorithmProvider(&aes.h, BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) FailCrypto("no AES", status);
  // Set on the provider before the key is generated, because the key takes its chaining mode from
  // there. The size includes the string's terminating zero.
  status = BCryptSetProperty(aes.h, BCRYPT_CHAINING_MODE,
                             reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                             sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
  if (!BCRYPT_SUCCESS(status)) FailCrypto("no AES-CBC", status);
  // Declared after aes, so it is destroyed before the provider it was made from is closed.
  KeyHandle key;
  status = BCryptGenerateSymmetricKey(aes.h, &key.h, nullptr, 0,
                                      reinterpret_cast<PUCHAR>(aes_key.bytes.data()),
                                      aes_length, 0);
  if (!BCRYPT_SUCCESS(status)) FailCrypto("AES key not accepted", status);
  // Removing the padding only shortens the text, so the input's size is enough. With 32 bytes in
  // and 5 of padding, got is 27 and the resize below drops the rest.
  Secret plain(Bytes(data.size(), '\0'));
  ULONG got = 0;
  status = BCryptDecrypt(key.h, reinterpret_cast<PUCHAR>(data.data()),
                         static_cast<ULONG>(data.size()), nullptr,
                         reinterpret_cast<PUCHAR>(iv.data()), static_cast<ULONG>(iv.size()),
                         reinterpret_cast<PUCHAR>(plain.bytes.data()),
                         static_cast<ULONG>(plain.bytes.size()), &got, BCRYPT_BLOCK_PADDING);
  // A wrong password shows as bad padding, or (rarely) as text that is no key.
  if (!BCRYPT_SUCCESS(status)) Fail(ClientCertificateFailure::WrongPassword);
  plain.bytes.resize(got);
  return plain;
}

// The RSA key (PKCS#1 DER) of the first private key block, in the forms OpenSSL reads.
Secret RsaKeyOf(const std::vector<PemBlock>& blocks, const std::string& password,
                const std::string& path) {
  // Other blocks, such as a certificate in the same file, are skipped. The first private key block
  // decides the outcome, even when a later one would be usable.
  for (const PemBlock& block : blocks) {
    if (!EndsWith(block.label, "PRIVATE KEY")) continue;
    if (block.legacy_encrypted) {
      Fail(ClientCertificateFailure::UnsupportedKey, "encrypted in the legacy PEM form");
    }
    Secret rsa_key;
    if (block.label == "RSA PRIVATE KEY") {
      rsa_key.bytes = block.der.bytes;
    } else if (block.label == "PRIVATE KEY") {
      if (!RsaKeyOfPkcs8(block.der.bytes, rsa_key)) {
        Fail(ClientCertificateFailure::KeyUnreadable, path);
      }
    } else if (block.label == "ENCRYPTED PRIVATE KEY") {
      Secret plain = DecryptPkcs8(block.der.bytes, password, path);
      // Padding can look right by chance under a wrong password, so decrypted text that does not
      // parse counts as a wrong password, not as an unreadable file.
      if (!RsaKeyOfPkcs8(plain.bytes, rsa_key)) Fail(ClientCertificateFailure::WrongPassword);
    } else {
      // Cuts the 12 characters of " PRIVATE KEY", so "EC PRIVATE KEY" is reported as "EC". The
      // label is at least that long, since the bare "PRIVATE KEY" was handled above.
      Fail(ClientCertificateFailure::UnsupportedKey,
           block.label.substr(0, block.label.size() - 12));
    }
    return rsa_key;
  }
  // Reached when no block's label ends in "PRIVATE KEY", which includes a certificate file without
  // a key.
  Fail(ClientCertificateFailure::KeyUnreadable, path);
}

// Sixteen random bytes become 32 hex digits, so certificates loaded at the same time get separate
// containers and releasing one does not delete another's key.
std::wstring FreshContainerName() {
  unsigned char random[16];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof(random),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw HttpClientError("The client certificate could not be prepared: no random numbers");
  }
  return L"qv-client-certificate-" +
         Widen(HexLower(std::string_view(reinterpret_cast<const char*>(random), sizeof(random))));
}

}  // namespace

LoadedClientCertificate::LoadedClientCertificate(const ClientCertificate& files) {
  try {
    // The certificate's file may hold the key too.
    const Secret cert_text(
        ReadPemFile(files.cert_file, ClientCertificateFailure::CertificateUnreadable));
    std::vector<PemBlock> cert_blocks = PemBlocks(cert_text.bytes);
    for (const PemBlock& block : cert_blocks) {
      if (block.label != "CERTIFICATE") continue;
      // X.509 alone: wine's secure channel refuses a certificate that also names PKCS#7.
      context_ = CertCreateCertificateContext(
          X509_ASN_ENCODING,
          reinterpret_cast<const BYTE*>(block.der.bytes.data()),
          static_cast<DWORD>(block.der.bytes.size()));
      break;
    }
    // Covers both a file without a certificate block and a first certificate the system could not
    // decode; later ones are not tried.
    if (context_ == nullptr) {
      Fail(ClientCertificateFailure::CertificateUnreadable, files.cert_file);
    }
    // As with curl, the key may follow the certificate in its own file.
    const std::string& key_path = files.key_file.empty() ? files.cert_file : files.key_file;
    Secret key_text;
    if (!files.key_file.empty()) {
      key_text.bytes = ReadPemFile(key_path, ClientCertificateFailure::KeyUnreadable);
    }
    // Without a key file the blocks already parsed are used again. They can be moved away because
    // the context keeps its own copy of the certificate.
    const std::vector<PemBlock> key_blocks =
        files.key_file.empty() ? std::move(cert_blocks) : PemBlocks(key_text.bytes);
    Secret rsa_key = RsaKeyOf(key_blocks, files.key_password, key_path);
    ImportKey(rsa_key.bytes, key_path);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the context and the
    // container have to be released here.
    Release();
    throw;
  }
}

LoadedClientCertificate::~LoadedClientCertificate() { Release(); }

// Needs context_ to be set. It may throw after the container exists; the constructor's handler
// then deletes it through Release.
void LoadedClientCertificate::ImportKey(const std::string& key_der, const std::string& path) {
  BYTE* blob = nullptr;
  DWORD blob_size = 0;
  // Converts the PKCS#1 key to the blob form CryptImportKey takes. The call allocates the blob,
  // which is why it is wiped and passed to LocalFree below.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY,
                           reinterpret_cast<const BYTE*>(key_der.data()),
                           static_cast<DWORD>(key_der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &blob, &blob_size)) {
    Fail(ClientCertificateFailure::KeyUnreadable, path);
  }
  // Schannel does not take an ephemeral key for client authentication: the key goes into a
  // container of its own, named afresh, which Release deletes.
  container_ = FreshContainerName();
  HCRYPTKEY key = 0;
  const bool created = CryptAcquireContextW(&provider_, container_.c_str(), MS_ENH_RSA_AES_PROV_W,
                                            PROV_RSA_AES, CRYPT_NEWKEYSET | CRYPT_SILENT);
  // Release takes a nonzero provider_ to mean that there is a container to delete, so a failed
  // creation must leave it at 0.
  if (!created) provider_ = 0;
  const bool imported =
      created && CryptImportKey(provider_, blob, blob_size, 0, 0, &key);
  // The clean-up calls may change the last error, so it is saved here and put back for FailSystem.
  // Cleaning up before either throw means the plain key blob is wiped on failure too.
  const DWORD error = GetLastError();
  SecureZeroMemory(blob, blob_size);
  LocalFree(blob);
  // This closes the handle only; the key pair itself stays in the container.
  if (key != 0) CryptDestroyKey(key);
  SetLastError(error);
  if (!created) FailSystem("no key container");
  if (!imported) FailSystem("the key was not taken");

  DWORD info_size = 0;
  if (!CryptExportPublicKeyInfo(provider_, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr,
                                &info_size)) {
    FailSystem("no public key");
  }
  // The structure is followed in the same buffer by the data it points to, hence the size query
  // first. The buffer must live until the comparison is done.
  std::vector<BYTE> info_bytes(info_size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info_bytes.data());
  if (!CryptExportPublicKeyInfo(provider_, AT_KEYEXCHANGE, X509_ASN_ENCODING, info,
                                &info_size)) {
    FailSystem("no public key");
  }
  // Finds a key that belongs to another certificate before the two are linked, so it gets its own
  // message.
  if (!CertComparePublicKeyInfo(X509_ASN_ENCODING, &context_->pCertInfo->SubjectPublicKeyInfo,
                                info)) {
    Fail(ClientCertificateFailure::KeyMismatch);
  }

  // A writable copy, because pwszProvName is not a pointer to const.
  std::wstring provider_name = MS_ENH_RSA_AES_PROV_W;
  // The property holds the container's name, not the key, so the container must exist for as long
  // as the context is used to authenticate.
  CRYPT_KEY_PROV_INFO prov_info{};
  prov_info.pwszContainerName = container_.data();
  prov_info.pwszProvName = provider_name.data();
  prov_info.dwProvType = PROV_RSA_AES;
  prov_info.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(context_, CERT_KEY_PROV_INFO_PROP_ID, 0, &prov_info)) {
    FailSystem("the key was not attached");
  }
}

// Resets each handle after giving it up, so a second call does nothing.
void LoadedClientCertificate::Release() {
  if (context_ != nullptr) CertFreeCertificateContext(context_);
  context_ = nullptr;
  if (provider_ != 0) {
    // Our own handle is closed before the container is deleted by name. A call with
    // CRYPT_DELETEKEYSET yields no usable handle, so `gone` needs no release.
    CryptReleaseContext(provider_, 0);
    provider_ = 0;
    HCRYPTPROV gone = 0;
    CryptAcquireContextW(&gone, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                         CRYPT_DELETEKEYSET | CRYPT_SILENT);
  }
}

}  // namespace qv::win32
