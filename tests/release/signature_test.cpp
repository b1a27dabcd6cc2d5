// The manifest's signature against vectors made by the openssl command line, through the
// platform's crypto (libcrypto; BCrypt and crypt32 under wine), and the DER form both accept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "os/crypto.h"
#include "release/manifest.h"
#include "release_vectors.h"

namespace qv {
namespace {

namespace v = test::vectors;

// A sha256sum line is the digest as 64 hex digits, then the file's name; the cut keeps the digits.
// A shorter line comes back whole instead of throwing, so a damaged vector shows up as a mismatch.
std::string Fingerprint(const std::string& sha256sum_line) { return sha256sum_line.substr(0, 64); }

// Takes its text by value, so the shared vector stays as it was for the other cases. XOR with 1 is
// sure to change the byte, whatever it holds. The index is not checked: at must be below
// bytes.size().
std::string Flipped(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// --- keys

struct KeyCase {
  // The suite's name generator is test::FaultName, and gtest wants distinct names within one
  // instantiation, so keep these texts distinct.
  const char* fault;
  std::string pem;
  bool taken;
  std::string fingerprint;  // when taken
};

// Adds nothing to gtest's fixture; it ties the parameter type to the suite's name, which TEST_P
// and the instantiation must both use.
class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, OnlyP256PublicKeysAreTaken) {
  const KeyCase& k = GetParam();
  // A refusal is a null pointer here, not an exception: anything thrown by FromPem would fail the
  // test.
  const std::unique_ptr<EcdsaP256PublicKey> key = EcdsaP256PublicKey::FromPem(k.pem);
  // Fatal on purpose: after a wrong answer there is no sense in comparing fingerprints.
  ASSERT_EQ(key != nullptr, k.taken);
  // In the refused cases key is null at this point, so the guard is what keeps the dereference
  // away.
  if (key) {
    EXPECT_EQ(key->Fingerprint(), k.fingerprint);
  }
}

// The RSA and P-384 keys stand apart from the malformed texts: they test the kind of key, the
// others the reading of it. The changed key is altered at the tenth character after the first line
// break, which leaves the BEGIN line whole and spoils the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, Keys,
    ::testing::Values(
        KeyCase{"a P-256 key has the fingerprint openssl gives", v::kKey1, true,
                Fingerprint(v::kKey1Fingerprint)},
        KeyCase{"the second key has its own", v::kKey2, true, Fingerprint(v::kKey2Fingerprint)},
        KeyCase{"an RSA key is refused", v::kRsaKey, false, ""},
        KeyCase{"a P-384 key is refused", v::kP384Key, false, ""},
        KeyCase{"text that is no key is refused", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
                false, ""},
        KeyCase{"an empty text is refused", "", false, ""},
        KeyCase{"a key with a byte of its body changed is refused",
                Flipped(v::kKey1, v::kKey1.find('\n') + 10), false, ""}),
    test::FaultName{});

// --- the signature over the manifest's bytes

struct SignatureCase {
  const char* fault;
  std::string manifest;
  std::string signature;
  // PEM texts, as they would be built in. An entry may be unreadable or of the wrong kind; it must
  // not keep a later good key from being tried.
  std::vector<std::string> keys;
  std::string signed_by;  // the fingerprint; empty: refused with `refusal`
  // Looked at only when signed_by is empty; passing cases leave it as {}.
  ManifestRefusal refusal;
};

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, PassOnlyForTheExactBytesAndABuiltInKey) {
  const SignatureCase& k = GetParam();
  if (!k.signed_by.empty()) {
    // The return value names the key that verified, so with two keys in the list this also proves
    // which one matched. An exception here escapes and fails the case.
    EXPECT_EQ(CheckManifestSignature(k.manifest, k.signature, k.keys), k.signed_by);
    return;
  }
  try {
    CheckManifestSignature(k.manifest, k.signature, k.keys);
    // FAIL() records the failure and returns from the body. An exception of another type than
    // ManifestError is not caught below and fails the case too.
    FAIL() << "the signature passed";
  } catch (const ManifestError& e) {
    EXPECT_EQ(e.Refusal(), k.refusal) << e.Message();
  }
}

// The signature's DER with its length in the long form: the same numbers, not strict DER.
std::string LongFormLength(const std::string& der) {
  // 0x30 is the SEQUENCE tag and 0x81 says that one length byte follows. The append takes der from
  // index 1 to its end, not one character, so 30 46 ... becomes 30 81 46 ... with the old length
  // byte reused. That holds while the old length is a single byte below 128.
  std::string out("\x30\x81", 2);
  out.append(der, 1);
  return out;
}

const std::string kFp1 = Fingerprint(v::kKey1Fingerprint);
// Expected wherever the second key's signature passes; getting kFp1 there would mean the wrong key
// was credited.
const std::string kFp2 = Fingerprint(v::kKey2Fingerprint);

// Index 10 and index 12 of a signature fall inside r, past the tags and lengths, so the DER still
// parses and the refusal must come from the verification itself. UnknownKey is expected only when
// the manifest names a key that is not in the list; a plain manifest signed by a stranger gives
// SignatureWrong, as does an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Signatures,
    ::testing::Values(
        SignatureCase{"a good signature passes", v::kManifest, v::kSignature1, {v::kKey1}, kFp1, {}},
        SignatureCase{"one byte changed in the manifest is refused", Flipped(v::kManifest, 40),
                      v::kSignature1, {v::kKey1}, "", ManifestRefusal::SignatureWrong},
        SignatureCase{"a byte added to the manifest is refused", v::kManifest + "\n", v::kSignature1,
                      {v::kKey1}, "", ManifestRefusal::SignatureWrong},
        SignatureCase{"one byte changed in the signature's r is refused", v::kManifest,
                      Flipped(v::kSignature1, 10), {v::kKey1}, "", ManifestRefusal::SignatureWrong},
        SignatureCase{"one byte changed in the signature's last byte is refused", v::kManifest,
                      Flipped(v::kSignature1, v::kSignature1.size() - 1), {v::kKey1}, "",
                      ManifestRefusal::SignatureWrong},
        SignatureCase{"the same signature in a looser encoding is refused", v::kManifest,
                      LongFormLength(v::kSignature1), {v::kKey1}, "", ManifestRefusal::SignatureWrong},
        SignatureCase{"a signature by another key is refused", v::kManifest, v::kSignature2,
                      {v::kKey1}, "", ManifestRefusal::SignatureWrong},
        SignatureCase{"a signature by a second built-in key passes", v::kManifest, v::kSignature2,
                      {v::kKey1, v::kKey2}, kFp2, {}},
        SignatureCase{"a key that cannot be read is skipped", v::kManifest, v::kSignature1,
                      {v::kRsaKey, "junk", v::kKey1}, kFp1, {}},
        SignatureCase{"a manifest naming a key we lack says the key is unknown", v::kKeyedManifest,
                      v::kKeyedSignature2, {v::kKey1}, "", ManifestRefusal::UnknownKey},
        SignatureCase{"a manifest naming our key with a bad signature says the signature is wrong",
                      v::kKeyedManifest, Flipped(v::kKeyedSignature2, 12), {v::kKey1, v::kKey2}, "",
                      ManifestRefusal::SignatureWrong},
        SignatureCase{"the named key passes once it is built in", v::kKeyedManifest,
                      v::kKeyedSignature2, {v::kKey1, v::kKey2}, kFp2, {}},
        SignatureCase{"no key built in passes nothing", v::kManifest, v::kSignature1, {}, "",
                      ManifestRefusal::SignatureWrong}),
    test::FaultName{});

// --- the strict DER form

std::string Tagged(char tag, const std::string& body) {
  std::string out;
  out.push_back(tag);
  // One length byte, so body must stay below 128 bytes; from there on the byte would read as a
  // long-form length. Two 32 byte numbers make 34 + 34 = 68, or 0x44.
  out.push_back(static_cast<char>(body.size()));
  out.append(body);
  return out;
}
// Puts no zero in front of a high first byte, so a case that needs one adds it itself and a case
// can also build a negative number.
std::string Integer(const std::string& bytes) { return Tagged('\x02', bytes); }
std::string Sequence(const std::string& body) { return Tagged('\x30', body); }
const std::string kR(32, '\x11');
const std::string kS(32, '\x22');
// Its first byte has the sign bit set, so valid DER needs a zero before it: 33 bytes of content
// for a 32 byte number.
const std::string kHighR = std::string(1, '\x80') + std::string(31, '\x01');

struct DerCase {
  const char* fault;
  std::string der;
  std::string raw;  // empty: refused
};

class StrictDer : public ::testing::TestWithParam<DerCase> {};

TEST_P(StrictDer, TakesOnlyTheShortestFormOfTwoPositiveNumbers) {
  // Filled beforehand so that a refusal which leaves the output untouched is caught: raw must come
  // back empty.
  std::string raw = "left over";
  EXPECT_EQ(EcdsaP256SignatureToRaw(GetParam().der, raw), !GetParam().raw.empty());
  EXPECT_EQ(raw, GetParam().raw);
}

// The raw form is r then s, each padded on the left to 32 bytes: 05 becomes 31 zeros and 05. Zero
// bytes are written with a count, as a plain literal would end at them. The case cut to 40 bytes
// still announces 68 bytes of content.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictDer,
    ::testing::Values(
        DerCase{"two 32 byte numbers", Sequence(Integer(kR) + Integer(kS)), kR + kS},
        DerCase{"a number with its high bit set carries one zero",
                Sequence(Integer(std::string(1, '\0') + kHighR) + Integer(kS)), kHighR + kS},
        DerCase{"short numbers are padded", Sequence(Integer("\x05") + Integer("\x7f\x01")),
                std::string(31, '\0') + "\x05" + std::string(30, '\0') + "\x7f\x01"},
        DerCase{"a number with its high bit set and no zero is negative",
                Sequence(Integer(kHighR) + Integer(kS)), ""},
        DerCase{"a needless leading zero is refused",
                Sequence(Integer(std::string(1, '\0') + kR) + Integer(kS)), ""},
        DerCase{"zero is refused", Sequence(Integer(std::string(1, '\0')) + Integer(kS)), ""},
        DerCase{"a number longer than the curve's is refused",
                Sequence(Integer(std::string(1, '\x01') + kR) + Integer(kS)), ""},
        DerCase{"a byte after the sequence is refused", Sequence(Integer(kR) + Integer(kS)) + std::string(1, '\0'), ""},
        DerCase{"a byte after the numbers inside the sequence is refused",
                Sequence(Integer(kR) + Integer(kS) + std::string(1, '\0')), ""},
        DerCase{"one number only is refused", Sequence(Integer(kR)), ""},
        DerCase{"a length past the end is refused", Sequence(Integer(kR) + Integer(kS)).substr(0, 40), ""},
        DerCase{"a long-form length is refused",
                std::string("\x30\x81\x44", 3) + Integer(kR) + Integer(kS), ""},
        DerCase{"another tag is refused", Tagged('\x31', Integer(kR) + Integer(kS)), ""},
        DerCase{"nothing is refused", "", ""}),
    test::FaultName{});

}  // namespace
}  // namespace qv
