// The signed description of the current release: its bytes checked against the keys built
// into the installer, read, and judged against this installer and the client already
// installed. Nothing in it is used before its signature has passed. Portable; the signature
// goes through os/crypto.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exceptions.h"

namespace qv {

inline constexpr size_t kManifestLimit = 64 * 1024;

// Why a manifest was refused; each has its own message.
enum class ManifestRefusal {
  SignatureMissing,
  SignatureWrong,
  UnknownKey,
  OtherProduct,
  Expired,
  InstallerTooOld,
  Downgrade,
  Malformed,
  TooLarge,
  BadUrl,
};

// A manifest, or the package it describes, refused; nothing was touched. The message is the
// user's; the install's exit code for it is "package rejected".
class ManifestError : public Exception {
 public:
  ManifestError(ManifestRefusal refusal, std::string message)
      : Exception(std::move(message)), refusal_(refusal) {}
  ManifestRefusal Refusal() const noexcept { return refusal_; }

 private:
  ManifestRefusal refusal_;
};

// The refusal with its message; `detail` is what the message names (a field, a version, a
// time, an address), empty where it names nothing.
ManifestError Refused(ManifestRefusal refusal, const std::string& detail = {});

struct Manifest {
  std::string product;
  std::string version;
  int64_t size = 0;
  std::string sha256;                 // lowercase hex
  std::vector<std::string> urls;      // tried in order
  int64_t expires = 0;                // seconds since 1970, UTC
  std::string expires_text;           // as written
  std::string min_installer_version;
  std::string key;                    // the signing key's fingerprint, when the manifest names it
};

// Reads the manifest's bytes: at most kManifestLimit, UTF-8, one JSON object with each field of
// its type and form, no key twice in any object, nothing after it. Unknown fields are ignored.
// Throws ManifestError (TooLarge, Malformed, BadUrl).
Manifest ParseManifest(std::string_view bytes);

// The fingerprint of the key among `keys` (PEM) whose signature `signature` is over `bytes`.
// Throws ManifestError: UnknownKey when none did and the manifest names a key none of them is,
// SignatureWrong otherwise. Keys that cannot be read are skipped.
std::string CheckManifestSignature(std::string_view bytes, std::string_view signature,
                                   const std::vector<std::string>& keys);

// What a manifest is judged against.
struct ManifestContext {
  std::string product;             // the id of the installed-programs entry
  std::string installer_version;   // this installer's, a dotted version
  std::string installed_version;   // the client's in the folder; empty or not dotted: unknown
  bool allow_downgrade = false;
  int64_t now = 0;                 // seconds since 1970, UTC
};

// Throws ManifestError (OtherProduct, Expired, InstallerTooOld, Downgrade).
void CheckManifestFits(const Manifest& manifest, const ManifestContext& context);

// No downgrade: throws ManifestError(Downgrade) when `version` is older than `installed` and
// downgrades are not allowed. Either unknown (empty or not a dotted version): no check.
void CheckNoDowngrade(const std::string& version, const std::string& installed, bool allowed);

// All of it in order, as a fetched or given manifest is checked: size, signature, form, fit.
// `fingerprint`, when given, receives the signing key's.
Manifest VerifyManifest(std::string_view bytes, std::string_view signature,
                        const std::vector<std::string>& keys, const ManifestContext& context,
                        std::string* fingerprint = nullptr);

}  // namespace qv
