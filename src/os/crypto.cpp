#include "os/crypto.h"

namespace qv {

std::string HexLower(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  Hasher hasher(DigestKind::SHA256);
  hasher.Update(bytes.data(), bytes.size());
  return HexLower(hasher.Final());
}

namespace {

// One DER INTEGER at `at`, as 32 big-endian bytes appended to `raw`; `at` moves past it.
bool ReadCoordinate(std::string_view der, size_t& at, std::string& raw) {
  if (der.size() - at < 2 || static_cast<unsigned char>(der[at]) != 0x02) return false;
  const size_t length = static_cast<unsigned char>(der[at + 1]);
  at += 2;
  // Short length form only (a P-256 number never needs more), and no more than what is there.
  if (length == 0 || length > 33 || der.size() - at < length) return false;
  std::string_view value = der.substr(at, length);
  at += length;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(value[i]); };
  if (byte(0) & 0x80) return false;  // negative
  if (byte(0) == 0) {
    // A leading zero only where the next byte would read as negative: the shortest form.
    if (value.size() == 1 || !(byte(1) & 0x80)) return false;
    value.remove_prefix(1);
  }
  if (value.size() > 32) return false;
  raw.append(32 - value.size(), '\0');
  raw.append(value);
  return true;
}

}  // namespace

bool EcdsaP256SignatureToRaw(std::string_view der, std::string& raw) {
  raw.clear();
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return false;
  const size_t length = static_cast<unsigned char>(der[1]);
  if (length >= 0x80 || der.size() != 2 + length) return false;
  size_t at = 2;
  if (!ReadCoordinate(der, at, raw) || !ReadCoordinate(der, at, raw) || at != der.size()) {
    raw.clear();
    return false;
  }
  return true;
}

}  // namespace qv
