/*
 * Decides whether a signed release manifest may be acted on and turns it into a Manifest.
 * VerifyManifest runs the chain: size, presence of a signature, the signature against the given
 * keys, reading the JSON, then the fit to product, clock, installer and installed client. The
 * first check that fails ends it, leaving as a ManifestError built by Refused, which pairs the
 * refusal code with the user's message. ParseManifest reads through small field helpers that throw
 * on a missing or mistyped value, so a Manifest it returns has passed them. Nothing is kept
 * between calls.
 */
#include "release/manifest.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "os/charset.h"
#include "os/crypto.h"
#include "os/log_file.h"
#include "release/release_values.h"

namespace qv {

namespace {

using Json = nlohmann::json;

[[noreturn]] void Malformed(const std::string& detail) {
  throw Refused(ManifestRefusal::Malformed, detail);
}

bool IsHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The result refers into `object`, so the tree must outlive it; ParseManifest keeps `root` until
// it returns.
const Json& Field(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) Malformed(std::string("缺少字段 ") + name);
  return *it;
}

[[noreturn]] void WrongField(const char* name) {
  Malformed(std::string("字段 ") + name + " 的类型或格式不对");
}

std::string StringField(const Json& object, const char* name) {
  const Json& value = Field(object, name);
  if (!value.is_string()) WrongField(name);
  return value.get<std::string>();
}

std::string VersionField(const Json& object, const char* name) {
  std::string value = StringField(object, name);
  if (!IsDottedVersion(value)) WrongField(name);
  return value;
}

// The JSON text as a tree; no key twice in one object.
Json ParseJson(std::string_view bytes) {
  // A stack with one set of names for each object still open, so a nested object may reuse an
  // outer name: {"a":{"a":1}} passes, {"a":1,"a":2} does not. Without it the parser would accept
  // the repeat and keep a single value.
  std::vector<std::set<std::string>> keys;  // per open object
  Json::parser_callback_t callback = [&keys](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.back().insert(parsed.get<std::string>()).second)
          Malformed("键“" + parsed.get<std::string>() + "”重复");
        break;
      default:
        break;
    }
    // True keeps the value just parsed; false would drop it from the tree.
    return true;
  };
  try {
    // A repeated key throws ManifestError out of the callback; neither handler below matches that
    // type, so its message survives.
    return Json::parse(bytes.begin(), bytes.end(), callback);
  } catch (const Json::parse_error& e) {
    Malformed("JSON 语法错误，位于第 " + std::to_string(e.byte) + " 字节");
  } catch (const Json::exception&) {
    // For instance 1e999: correct syntax, but too large for a double.
    Malformed("JSON 数值无法读取");
  }
}

}  // namespace

ManifestError Refused(ManifestRefusal refusal, const std::string& detail) {
  std::string message;
  switch (refusal) {
    case ManifestRefusal::SignatureMissing:
      message = "发布清单没有签名，已拒绝安装";
      break;
    case ManifestRefusal::SignatureWrong:
      message = "发布清单的签名不正确，已拒绝安装";
      break;
    case ManifestRefusal::UnknownKey:
      message = "发布清单由本安装程序不认识的密钥签名，已拒绝安装";
      break;
    case ManifestRefusal::OtherProduct:
      message = "发布清单属于其他产品 (" + detail + ")，已拒绝安装";
      break;
    case ManifestRefusal::Expired:
      message = "发布清单已于 " + detail + " 过期，已拒绝安装。请检查电脑的日期和时间";
      break;
    case ManifestRefusal::InstallerTooOld:
      message = "此版本需要 " + detail + " 或更高版本的安装程序，请下载新的安装程序";
      break;
    case ManifestRefusal::Downgrade:
      // `detail` arrives with both versions, installed first, as in "2.1 > 2.0".
      message = "已安装的客户端比要安装的版本新 (" + detail +
                ")，未做任何改动。如确需降级，请使用 --allow-downgrade";
      break;
    case ManifestRefusal::Malformed:
      message = "发布清单格式错误 (" + detail + ")，已拒绝安装";
      break;
    case ManifestRefusal::TooLarge:
      message = "发布清单超过 64 KiB，已拒绝安装";
      break;
    case ManifestRefusal::BadUrl:
      message = "发布清单中的下载地址不是 http 或 https 地址: " + detail;
      break;
  }
  return ManifestError(refusal, message);
}

Manifest ParseManifest(std::string_view bytes) {
  if (bytes.size() > kManifestLimit) throw Refused(ManifestRefusal::TooLarge);
  if (!IsUtf8(bytes)) Malformed("不是有效的 UTF-8 文本");
  const Json root = ParseJson(bytes);
  if (!root.is_object()) Malformed("不是 JSON 对象");

  Manifest manifest;
  manifest.product = StringField(root, "product");
  if (manifest.product.empty()) WrongField("product");
  manifest.version = VersionField(root, "version");
  const Json& size = Field(root, "size");
  // Negative and fractional numbers are not stored as unsigned, so -1 and 5.0 are refused along
  // with 0. The upper bound keeps the cast to int64_t below from going negative.
  if (!size.is_number_unsigned() || size.get<uint64_t>() == 0 ||
      size.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    WrongField("size");
  manifest.size = static_cast<int64_t>(size.get<uint64_t>());
  manifest.sha256 = StringField(root, "sha256");
  if (!IsHex64(manifest.sha256)) WrongField("sha256");
  manifest.sha256 = Lower(manifest.sha256);
  const Json& urls = Field(root, "urls");
  if (!urls.is_array() || urls.empty()) WrongField("urls");
  for (const Json& url : urls) {
    if (!url.is_string()) WrongField("urls");
    manifest.urls.push_back(url.get<std::string>());
  }
  manifest.expires_text = StringField(root, "expires");
  const std::optional<int64_t> expires = ParseUtcTime(manifest.expires_text);
  if (!expires) WrongField("expires");
  manifest.expires = *expires;
  manifest.min_installer_version = VersionField(root, "min_installer_version");
  // An absent key leaves `key` empty, which CheckManifestSignature takes as no key named. One that
  // is present must be 64 hex digits like the hash above.
  if (root.contains("key")) {
    manifest.key = StringField(root, "key");
    if (!IsHex64(manifest.key)) WrongField("key");
    manifest.key = Lower(manifest.key);
  }
  // Last, so a manifest that is wrong in form says so first.
  for (const std::string& url : manifest.urls) {
    if (!IsDownloadUrl(url)) throw Refused(ManifestRefusal::BadUrl, url);
  }
  return manifest;
}

// Tries the keys in order and returns at the first that verifies, so later ones are not even read.
// `known` is therefore complete only when every readable key has failed, which is when it is
// needed.
std::string CheckManifestSignature(std::string_view bytes, std::string_view signature,
                                   const std::vector<std::string>& keys) {
  std::vector<std::string> known;
  for (const std::string& pem : keys) {
    const std::unique_ptr<EcdsaP256PublicKey> key = EcdsaP256PublicKey::FromPem(pem);
    if (!key) {
      Log("a built-in manifest key cannot be read; skipped");
      continue;
    }
    if (key->Verify(bytes, signature)) return key->Fingerprint();
    known.push_back(key->Fingerprint());
  }
  // No key of ours signed it. Which message fits is read from the unchecked bytes, and only
  // the message: they are refused either way.
  std::string named;
  try {
    // A manifest that does not parse leaves `named` empty, and the refusal below is then
    // SignatureWrong rather than a complaint about its form.
    named = ParseManifest(bytes).key;
  } catch (const ManifestError&) {
  }
  if (!named.empty()) {
    bool ours = false;
    // With keys A and B built in, a manifest naming C gives UnknownKey; one naming B gives
    // SignatureWrong, since B was tried and did not match.
    for (const std::string& fingerprint : known) ours = ours || fingerprint == named;
    if (!ours) throw Refused(ManifestRefusal::UnknownKey);
  }
  throw Refused(ManifestRefusal::SignatureWrong);
}

void CheckNoDowngrade(const std::string& version, const std::string& installed, bool allowed) {
  if (allowed || !IsDottedVersion(version) || !IsDottedVersion(installed)) return;
  if (CompareVersions(version, installed) < 0)
    throw Refused(ManifestRefusal::Downgrade, installed + " > " + version);
}

void CheckManifestFits(const Manifest& manifest, const ManifestContext& context) {
  if (manifest.product != context.product)
    throw Refused(ManifestRefusal::OtherProduct, manifest.product);
  // The expiry second itself already counts as expired.
  if (context.now >= manifest.expires) throw Refused(ManifestRefusal::Expired, manifest.expires_text);
  if (CompareVersions(manifest.min_installer_version, context.installer_version) > 0)
    throw Refused(ManifestRefusal::InstallerTooOld, manifest.min_installer_version);
  CheckNoDowngrade(manifest.version, context.installed_version, context.allow_downgrade);
}

Manifest VerifyManifest(std::string_view bytes, std::string_view signature,
                        const std::vector<std::string>& keys, const ManifestContext& context,
                        std::string* fingerprint) {
  // Tested before the signature so that oversized input is turned away without being hashed;
  // ParseManifest repeats the test for its direct callers.
  if (bytes.size() > kManifestLimit) throw Refused(ManifestRefusal::TooLarge);
  if (signature.empty()) throw Refused(ManifestRefusal::SignatureMissing);
  std::string signed_by = CheckManifestSignature(bytes, signature, keys);
  // Written before the form and fit checks, so the caller has the fingerprint even when one of
  // those throws.
  if (fingerprint) *fingerprint = std::move(signed_by);
  Manifest manifest = ParseManifest(bytes);
  CheckManifestFits(manifest, context);
  return manifest;
}

}  // namespace qv
