// The manifest's reading and the rules it is judged by: versions, expiry, downgrades, the
// product, the installer's own version, the addresses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/case_name.h"
#include "release/manifest.h"
#include "release/release_values.h"
#include "release_vectors.h"

namespace qv {
namespace {

// The fields of a good manifest, in order, as JSON text.
const std::vector<std::pair<std::string, std::string>> kGoodFields = {
    {"product", "\"Quorvane.Client\""},
    {"version", "\"1.2.0\""},
    {"size", "123456789"},
    {"sha256", "\"9F2C1E0D8B7A695847362514F3E2D1C0B9A897867564534231201F0E0D0C0B0A\""},
    {"urls", "[\"http://download.quorvane.com/Client_003.zip\", \"HTTPS://mirror.example/c.zip\"]"},
    {"expires", "\"2027-06-30T00:00:00Z\""},
    {"min_installer_version", "\"1.0\""},
};

// The good manifest with `field` given `value` (nullptr: left out; a new name: added).
std::string ManifestWith(const std::string& field = "", const char* value = "") {
  // Builds the text by hand rather than with a JSON writer, so that a value can be broken JSON:
  // "1," leaves a trailing comma, and a value that goes on with another "version" gives the key
  // twice.
  std::string text = "{";
  bool found = false;
  for (const auto& [name, good] : kGoodFields) {
    std::string v = good;
    if (name == field) {
      found = true;
      // Skipping before the separator is written leaves no stray comma where the field was.
      if (value == nullptr) continue;
      v = value;
    }
    // A size of 1 means that only the brace is there, so the first field written gets no comma,
    // even when "product" is the one left out.
    text += (text.size() > 1 ? ", \"" : "\"") + name + "\": " + v;
  }
  // An empty field name matches nothing and is not added either, so the default arguments give the
  // good manifest unchanged.
  if (!found && !field.empty() && value != nullptr) text += ", \"" + field + "\": " + value;
  return text + "}";
}

// The same instant as "expires" in kGoodFields, 20999 days after the epoch; change the two
// together, since the expiry rows count seconds from here.
constexpr int64_t kExpires = 1814313600;  // 2027-06-30T00:00:00Z

TEST(ManifestParse, ReadsEveryFieldAndIgnoresUnknownOnes) {
  const Manifest m = ParseManifest(ManifestWith("notes", "{\"zh\": [1, 2.5, null, true, {\"a\": {}}]}"));
  EXPECT_EQ(m.product, "Quorvane.Client");
  EXPECT_EQ(m.version, "1.2.0");
  EXPECT_EQ(m.size, 123456789);
  // The field is written in upper case and comes back in lower case, so later comparisons need
  // just one form.
  EXPECT_EQ(m.sha256, "9f2c1e0d8b7a695847362514f3e2d1c0b9a897867564534231201f0e0d0c0b0a");
  // Addresses keep their order and spelling; the scheme is accepted in capitals but not rewritten.
  EXPECT_EQ(m.urls, (std::vector<std::string>{"http://download.quorvane.com/Client_003.zip",
                                              "HTTPS://mirror.example/c.zip"}));
  EXPECT_EQ(m.expires, kExpires);
  EXPECT_EQ(m.expires_text, "2027-06-30T00:00:00Z");
  EXPECT_EQ(m.min_installer_version, "1.0");
  // The key may be left out and then reads as empty; one that is present must be a fingerprint, as
  // the row with "abc" shows.
  EXPECT_EQ(m.key, "");
  // The vector the signature tests use is a manifest too.
  EXPECT_EQ(ParseManifest(test::vectors::kManifest).version, "1.2.0");
}

// The fault describes what is wrong with the text, and refusal is the reason the parser must give
// for it.
struct ParseCase {
  const char* fault;
  std::string text;
  ManifestRefusal refusal;
};

class ManifestRefused : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ManifestRefused, WithItsOwnReason) {
  try {
    // The result is dropped because a refusal comes as an exception; returning at all is the
    // failure.
    ParseManifest(GetParam().text);
    FAIL() << "taken: " << GetParam().text;
  } catch (const ManifestError& e) {
    // Comparing the reason as well keeps a row from passing because some other rule refused the
    // text first.
    EXPECT_EQ(e.Refusal(), GetParam().refusal) << e.Message();
    EXPECT_FALSE(e.Message().empty());
  }
}

constexpr auto kMalformed = ManifestRefusal::Malformed;

std::vector<ParseCase> MissingFields() {
  static const char* const kNames[] = {"product", "version", "size", "sha256", "urls", "expires",
                                       "min_installer_version"};
  static const char* const kFaults[] = {"no product", "no version", "no size", "no sha256",
                                        "no urls", "no expires", "no min_installer_version"};
  std::vector<ParseCase> cases;
  // Names and faults are paired by index, so both arrays must keep the same order and length. A
  // nullptr value leaves the field out, which is a different case from an empty one.
  for (size_t i = 0; i < std::size(kNames); ++i)
    cases.push_back({kFaults[i], ManifestWith(kNames[i], nullptr), kMalformed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Missing, ManifestRefused, ::testing::ValuesIn(MissingFields()),
                         test::FaultName{});

// Types are not converted: digits in quotes are no size, and a bare 1.2 is no version. A size must
// be a positive whole number written in plain digits, so 1e6 is refused although its value is
// whole. The short digest has 63 digits instead of 64, and 2027 is no leap year, so its February
// 29th does not exist.
INSTANTIATE_TEST_SUITE_P(
    WrongType, ManifestRefused,
    ::testing::Values(
        ParseCase{"a product that is a number", ManifestWith("product", "7"), kMalformed},
        ParseCase{"an empty product", ManifestWith("product", "\"\""), kMalformed},
        ParseCase{"a version that is a number", ManifestWith("version", "1.2"), kMalformed},
        ParseCase{"a version with a letter", ManifestWith("version", "\"1.2.0-beta\""), kMalformed},
        ParseCase{"a version with an empty number", ManifestWith("version", "\"1..2\""), kMalformed},
        ParseCase{"a size that is text", ManifestWith("size", "\"123\""), kMalformed},
        ParseCase{"a size of zero", ManifestWith("size", "0"), kMalformed},
        ParseCase{"a negative size", ManifestWith("size", "-5"), kMalformed},
        ParseCase{"a fractional size", ManifestWith("size", "12.5"), kMalformed},
        ParseCase{"a size in exponent form", ManifestWith("size", "1e6"), kMalformed},
        ParseCase{"a size past 64 bits", ManifestWith("size", "99999999999999999999999"), kMalformed},
        ParseCase{"a digest one digit short", ManifestWith("sha256", "\"9f2c1e0d8b7a695847362514f3e2d1c0b9a897867564534231201f0e0d0c0b0\""),
                  kMalformed},
        ParseCase{"a digest that is not hex", ManifestWith("sha256", "\"zf2c1e0d8b7a695847362514f3e2d1c0b9a897867564534231201f0e0d0c0b0a\""),
                  kMalformed},
        ParseCase{"urls that are one text", ManifestWith("urls", "\"http://a/b.zip\""), kMalformed},
        ParseCase{"no address in urls", ManifestWith("urls", "[]"), kMalformed},
        ParseCase{"an address that is a number", ManifestWith("urls", "[\"http://a/b\", 5]"), kMalformed},
        ParseCase{"an expiry that is a number", ManifestWith("expires", "1814313600"), kMalformed},
        ParseCase{"an expiry in another zone", ManifestWith("expires", "\"2027-06-30T08:00:00+08:00\""),
                  kMalformed},
        ParseCase{"an expiry on a day that does not exist", ManifestWith("expires", "\"2027-02-29T00:00:00Z\""),
                  kMalformed},
        ParseCase{"an installer version that is a number", ManifestWith("min_installer_version", "1"),
                  kMalformed},
        ParseCase{"a key that is no fingerprint", ManifestWith("key", "\"abc\""), kMalformed}),
    test::FaultName{});

// The pad alone holds 65536 characters, so the fields around it take the text past the limit, and
// size has its own reason. \xC3 opens a two-byte character that the closing quote cuts off, and
// \xC0\xAF is a two-byte spelling of a slash. Rules on form hold inside unknown fields too:
// "notes" is ignored for its meaning, yet bad UTF-8 or a repeated key there refuses the whole
// manifest.
INSTANTIATE_TEST_SUITE_P(
    Form, ManifestRefused,
    ::testing::Values(
        ParseCase{"more than 64 KiB", ManifestWith("pad", ("\"" + std::string(64 * 1024, 'x') + "\"").c_str()),
                  ManifestRefusal::TooLarge},
        ParseCase{"bad UTF-8 in a text", ManifestWith("notes", "\"caf\xC3\""), kMalformed},
        ParseCase{"an overlong UTF-8 form", ManifestWith("notes", "\"\xC0\xAF\""), kMalformed},
        ParseCase{"a lone surrogate escape", ManifestWith("notes", "\"\\ud800\""), kMalformed},
        ParseCase{"a key given twice", ManifestWith("version", "\"1.2.0\", \"version\": \"9.9.9\""), kMalformed},
        ParseCase{"a key twice in an unknown field's object",
                  ManifestWith("notes", "{\"a\": 1, \"a\": 2}"), kMalformed},
        ParseCase{"text after the object", ManifestWith() + " x", kMalformed},
        ParseCase{"a second object after the first", ManifestWith() + "{}", kMalformed},
        ParseCase{"a comment", "/* signed */" + ManifestWith(), kMalformed},
        ParseCase{"a trailing comma", ManifestWith("zzz", "1,"), kMalformed},
        ParseCase{"an array at the top", "[" + ManifestWith() + "]", kMalformed},
        ParseCase{"nothing at all", "", kMalformed}),
    test::FaultName{});

// These lists have the right JSON types, so the reason is BadUrl rather than Malformed. One bad
// address refuses the manifest even after a good one. The \r\n row is a JSON escape, so the line
// break exists only once the text is decoded, and the check has to look at the decoded address.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ManifestRefused,
    ::testing::Values(
        ParseCase{"an ftp address", ManifestWith("urls", "[\"ftp://a/b.zip\"]"), ManifestRefusal::BadUrl},
        ParseCase{"a file address", ManifestWith("urls", "[\"file:///etc/passwd\"]"), ManifestRefusal::BadUrl},
        ParseCase{"a bad address after a good one",
                  ManifestWith("urls", "[\"http://a/b.zip\", \"javascript:alert(1)\"]"), ManifestRefusal::BadUrl},
        ParseCase{"an address without a host", ManifestWith("urls", "[\"http:///b.zip\"]"), ManifestRefusal::BadUrl},
        ParseCase{"an address with a blank", ManifestWith("urls", "[\"http://a/b c.zip\"]"), ManifestRefusal::BadUrl},
        ParseCase{"an address with a line break", ManifestWith("urls", "[\"http://a/b\\r\\nX: y\"]"),
                  ManifestRefusal::BadUrl}),
    test::FaultName{});

// --- versions

struct VersionCase {
  const char* fault;
  const char* a;
  const char* b;
  // Exactly -1, 0 or 1: the test compares for equality, so a result with the right sign but
  // another size would fail.
  int order;
};

class Versions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Versions, CompareNumberByNumber) {
  const VersionCase& k = GetParam();
  EXPECT_EQ(CompareVersions(k.a, k.b), k.order) << k.a << " vs " << k.b;
  // The swapped call must give the negated result, so each row also covers the "less than" side
  // without a row of its own.
  EXPECT_EQ(CompareVersions(k.b, k.a), -k.order) << k.b << " vs " << k.a;
}

// Shorter versions are filled up with zeros, so 1.2 equals 1.2.0.0. In the row past 64 bits the
// larger number is ten times 2^64, which would wrap to 0 in a 64-bit integer and lose to 2^64 - 1;
// the comparison must not go through such a type.
INSTANTIATE_TEST_SUITE_P(
    Cases, Versions,
    ::testing::Values(VersionCase{"equal", "1.2.0", "1.2.0", 0},
                      VersionCase{"a missing number is zero", "1.2", "1.2.0.0", 0},
                      VersionCase{"leading zeros do not count", "1.02", "1.2", 0},
                      VersionCase{"numbers, not text: 10 is above 9", "1.10", "1.9", 1},
                      VersionCase{"the first number decides first", "2.0", "1.99.99", 1},
                      VersionCase{"a further number is above none", "1.2.1", "1.2", 1},
                      VersionCase{"numbers past 64 bits", "1.184467440737095516160", "1.18446744073709551615", 1},
                      VersionCase{"a single number", "3", "2.9", 1}),
    test::FaultName{});

TEST(Versions, OnlyDigitsAndSingleDots) {
  for (const char* good : {"1", "1.0", "1.2.0", "0.0.1", "2024.12.31.7"}) EXPECT_TRUE(IsDottedVersion(good)) << good;
  // The last entry uses full-width digits, which are not ASCII and must not count as digits.
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2a", "v1", "1,2", " 1", "1.-2", "１.２"})
    EXPECT_FALSE(IsDottedVersion(bad)) << bad;
  // All digits and still refused: 65 characters are too long for a version.
  EXPECT_FALSE(IsDottedVersion(std::string(65, '1')));
}

// --- times

struct TimeCase {
  const char* fault;
  const char* text;
  // Seconds since the epoch, or nothing when the text is refused; an optional keeps the epoch's
  // valid 0 apart from a refusal.
  std::optional<int64_t> seconds;
};

class UtcTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimes, ReadRfc3339InUtcOnly) { EXPECT_EQ(ParseUtcTime(GetParam().text), GetParam().seconds); }

// 2000-03-01 begins at 951868800, and 12:30:45 adds 45045. The leap second 23:59:60 counts as the
// first second of the next day, March 1st 2024. 2100 is divisible by 100 but not by 400, so it has
// no February 29th. An offset of +00:00 means the same instant as Z and is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtcTimes,
    ::testing::Values(TimeCase{"a date at midnight", "2027-06-30T00:00:00Z", kExpires},
                      TimeCase{"the epoch", "1970-01-01T00:00:00Z", 0},
                      TimeCase{"a time of day", "2000-03-01T12:30:45Z", 951913845},
                      TimeCase{"a fraction of a second is dropped", "2000-03-01T12:30:45.999Z", 951913845},
                      TimeCase{"lower case t and z", "2000-03-01t12:30:45z", 951913845},
                      TimeCase{"a leap second", "2024-02-29T23:59:60Z", 1709251200},
                      TimeCase{"no zone", "2027-06-30T00:00:00", std::nullopt},
                      TimeCase{"a zone offset", "2027-06-30T00:00:00+00:00", std::nullopt},
                      TimeCase{"a date alone", "2027-06-30", std::nullopt},
                      TimeCase{"a blank instead of T", "2027-06-30 00:00:00Z", std::nullopt},
                      TimeCase{"February 29th of a common year", "2100-02-29T00:00:00Z", std::nullopt},
                      TimeCase{"month 13", "2027-13-01T00:00:00Z", std::nullopt},
                      TimeCase{"hour 24", "2027-06-30T24:00:00Z", std::nullopt},
                      TimeCase{"an empty fraction", "2027-06-30T00:00:00.Z", std::nullopt},
                      TimeCase{"text after the zone", "2027-06-30T00:00:00Zx", std::nullopt}),
    test::FaultName{});

// --- the rules a read manifest is judged by

struct FitCase {
  // The field and value go to ManifestWith, so a row with two empty texts judges the good manifest
  // and varies the context alone.
  const char* fault;
  std::string field;
  const char* value;
  ManifestContext context;
  std::optional<ManifestRefusal> refusal;  // nothing: it fits
};

class Fits : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fits, ProductExpiryInstallerAndDowngrade) {
  const FitCase& k = GetParam();
  // Parsing stays outside the try block, so a manifest that fails to parse breaks the test instead
  // of passing for a refusal by the rules.
  const Manifest m = ParseManifest(ManifestWith(k.field, k.value));
  try {
    CheckManifestFits(m, k.context);
    EXPECT_FALSE(k.refusal) << "it fit";
  } catch (const ManifestError& e) {
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(k.refusal) << e.Message();
    EXPECT_EQ(e.Refusal(), *k.refusal) << e.Message();
  }
}

// The defaults describe a fresh install one second before expiry with installer 1.0, which fits
// the good manifest; a row names what it changes.
ManifestContext Context(std::string installed = "", bool allow_downgrade = false, int64_t now = kExpires - 1,
                        std::string installer = "1.0") {
  // The members are filled by position and in another order than the parameters: installer comes
  // before installed. Both are strings, so a swap would still compile.
  return ManifestContext{"Quorvane.Client", std::move(installer), std::move(installed), allow_downgrade, now};
}

// The expiry is the first instant refused, so kExpires - 1 fits and kExpires does not. The
// manifest offers 1.2.0: installed 1.2 is equal and fits, while 1.10.0 is newer, because 10 is
// above 2, and makes it a downgrade. "1.0 (built in)" is no dotted version, so there is nothing to
// compare and the offer fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fits,
    ::testing::Values(
        FitCase{"a fresh install fits", "", "", Context(), std::nullopt},
        FitCase{"another product is refused", "product", "\"Other.Client\"", Context(), ManifestRefusal::OtherProduct},
        FitCase{"the product compares exactly", "product", "\"quorvane.client\"", Context(),
                ManifestRefusal::OtherProduct},
        FitCase{"a second before expiry fits", "", "", Context("", false, kExpires - 1), std::nullopt},
        FitCase{"at the expiry it is refused", "", "", Context("", false, kExpires), ManifestRefusal::Expired},
        FitCase{"after the expiry it is refused", "", "", Context("", false, kExpires + 86400), ManifestRefusal::Expired},
        FitCase{"an installer as new as asked fits", "min_installer_version", "\"1.0.0\"", Context(), std::nullopt},
        FitCase{"an older installer is refused", "min_installer_version", "\"1.0.1\"", Context(),
                ManifestRefusal::InstallerTooOld},
        FitCase{"a newer installer fits", "min_installer_version", "\"1.0\"", Context("", false, 0, "2.3"), std::nullopt},
        FitCase{"an upgrade fits", "", "", Context("1.1.9"), std::nullopt},
        FitCase{"the same version again fits", "", "", Context("1.2"), std::nullopt},
        FitCase{"a downgrade is refused", "", "", Context("1.10.0"), ManifestRefusal::Downgrade},
        FitCase{"a downgrade that is allowed fits", "", "", Context("1.10.0", true), std::nullopt},
        FitCase{"an installed version that is not a number allows anything", "", "",
                Context("1.0 (built in)"), std::nullopt}),
    test::FaultName{});

TEST(Downgrade, TheBuiltInPackageIsJudgedTheSameWay) {
  // The offered version comes first and the installed one second. With either of them empty there
  // is nothing to compare, and the check passes.
  EXPECT_THROW(CheckNoDowngrade("1.0", "1.2.0", false), ManifestError);
  EXPECT_NO_THROW(CheckNoDowngrade("1.0", "1.2.0", true));
  EXPECT_NO_THROW(CheckNoDowngrade("1.0", "", false));
  EXPECT_NO_THROW(CheckNoDowngrade("", "1.2.0", false));
}

// --- all of it

TEST(VerifyManifest, ChecksSizeAndSignatureBeforeReading) {
  namespace v = test::vectors;
  const std::vector<std::string> keys{v::kKey1};
  EXPECT_EQ(VerifyManifest(v::kManifest, v::kSignature1, keys, Context()).size, 123456789);
  auto refusal = [&](const std::string& bytes, const std::string& signature, const ManifestContext& context) {
    try {
      // The key list stays the same in all calls, so the bytes, the signature and the context
      // alone decide the reason.
      VerifyManifest(bytes, signature, keys, context);
    } catch (const ManifestError& e) {
      return e.Refusal();
    }
    // None of the expectations below is Malformed, so a call that was wrongly accepted would still
    // fail its comparison.
    return ManifestRefusal::Malformed;  // never: each call below is refused
  };
  EXPECT_EQ(refusal(v::kManifest, "", Context()), ManifestRefusal::SignatureMissing);
  // The signature does not belong to these blanks either; getting TooLarge shows that the size is
  // checked before the signature.
  EXPECT_EQ(refusal(std::string(kManifestLimit + 1, ' '), v::kSignature1, Context()), ManifestRefusal::TooLarge);
  // Bytes and signature match here and in the next call, so the refusal comes from the context:
  // the clock at the expiry, then an installed 1.3 above the offered 1.2.0.
  EXPECT_EQ(refusal(v::kManifest, v::kSignature1, Context("", false, kExpires)), ManifestRefusal::Expired);
  EXPECT_EQ(refusal(v::kManifest, v::kSignature1, Context("1.3")), ManifestRefusal::Downgrade);
  // A malformed manifest that is signed is still refused, as malformed.
  EXPECT_EQ(refusal("{}", v::kSignature1, Context()), ManifestRefusal::SignatureWrong);
}

}  // namespace
}  // namespace qv
