// Which package an install takes: the signed manifest, the build's package when the manifest
// cannot be reached (and only then), a package on disk; and the download held to the
// manifest's size and digest, with a partial file kept only for the same digest.
#include "install/package_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "install/exit_codes.h"
#include "install/scripted_servers.h"
#include "os/file.h"
#include "release/manifest.h"
#include "release_vectors.h"
#include "transfer/file_transfer_client.h"
#include "zip/zip_test_util.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace v = test::vectors;
using test::CountingWaiter;

// Makes the missing parent folders first, because the tests write below folders such as Client and
// media that a new temporary folder does not have. Folders that already exist are left as they
// are.
void Put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ziptest::WriteBytes(path, bytes);
}

// A fixed time handed over as source.now, so the result does not depend on the clock of the
// machine. It must stay before the expiry of the signed test manifests.
constexpr int64_t kBeforeExpiry = 1814313600 - 3600;  // an hour before 2027-06-30
// Differs from the digests the manifests carry, so a comparison with it tells the build's package
// apart from one the manifest named.
const char kBuiltInSha[] = "1111111111111111111111111111111111111111111111111111111111111111";

// The starting point of every ChoosePackage test: a manifest address, one accepted key and a
// complete package of the build. Each test changes its own copy, clearing fields to take a source
// away. The host names "m" and "p" are the keys under which the scripted servers are set up.
PackageSource ManifestSource() {
  PackageSource source;
  source.manifest_url = "http://m/m.json";
  source.manifest_keys = {v::kKey1};
  source.package_urls = {"http://p/built-in.zip"};
  source.package_sha256 = kBuiltInSha;
  source.package_version = "1.0";
  source.product_id = "Quorvane.Client";
  source.installer_version = "1.0";
  source.now = kBeforeExpiry;
  return source;
}

// Puts an install record where ChoosePackage finds it when given the same folder. Only the client
// line varies; it is the version the downgrade rule compares with, so "1.3" here makes a manifest
// offering 1.2.0 a downgrade.
void WriteRecord(const fs::path& folder, const std::string& client_version) {
  Put(folder / "Client" / ".qvinstall",
                     "qvinstall 1\nversion 1.0\nid abc\nclient " + client_version + "\nentry qvClient\n");
}

struct ChooseCase {
  const char* fault;
  std::map<std::string, std::string> files;  // what the manifest's server has
  std::vector<std::string> script;           // how it answers first
  std::string installed;                     // the recorded client version, if any
  bool allow_downgrade;
  bool built_in;                             // the build has its own package
  // What should happen: "manifest", "built-in", or the exit code of the failure.
  const char* outcome;
  // Set exactly when the failure must be a ManifestError. An exit code alone could not tell a
  // missing signature from a wrong one, since both end as 4.
  std::optional<ManifestRefusal> refusal;
  // The pauses between tries, in order. Empty means that nothing was tried again, which is also
  // how the cases check that a 404, a 403 or an unknown name is not waited on.
  std::vector<int64_t> waits;
};

class Choose : public ::testing::TestWithParam<ChooseCase> {};

// Success and failure are both reduced to one text, which is compared with the expected outcome at
// the end. A case that falls back where it should refuse therefore shows up as "built-in" against
// "4".
TEST_P(Choose, TakesTheManifestFallsBackOnlyWhenUnreachableAndNeverPassesOverARefusal) {
  const ChooseCase& k = GetParam();
  test::TempDir dir;
  if (!k.installed.empty()) WriteRecord(dir.path(), k.installed);
  test::ScriptedClient servers;
  servers.hosts["m"].files = k.files;
  servers.hosts["m"].script = k.script;
  CountingWaiter waiter;
  PackageSource source = ManifestSource();
  source.allow_downgrade = k.allow_downgrade;
  // Address and digest go together, so that nothing is left to fall back to and the unreachable
  // manifest has to surface as an error.
  if (!k.built_in) {
    source.package_urls.clear();
    source.package_sha256.clear();
  }

  std::string outcome;
  try {
    const std::optional<ChosenPackage> chosen =
        ChoosePackage(servers.client, source, test::PathUtf8(dir.path()), BackoffPolicy{}, waiter);
    ASSERT_TRUE(chosen);
    if (chosen->from_manifest) {
      outcome = "manifest";
      // These values repeat what the signed test manifest says, so they have to change together
      // with it. Two addresses are expected, in the manifest's order.
      EXPECT_EQ(chosen->urls, (std::vector<std::string>{"http://download.quorvane.com/Client_003.zip",
                                                        "https://mirror.example/Client_003.zip"}));
      EXPECT_EQ(chosen->sha256, "9f2c1e0d8b7a695847362514f3e2d1c0b9a897867564534231201f0e0d0c0b0a");
      EXPECT_EQ(chosen->size, 123456789);
      EXPECT_EQ(chosen->version, "1.2.0");
    } else {
      outcome = "built-in";
      EXPECT_EQ(chosen->urls, source.package_urls);
      EXPECT_EQ(chosen->sha256, kBuiltInSha);
      // The build knows no size for its own package, and -1 says so. The download later takes it
      // as no size to hold the file to.
      EXPECT_EQ(chosen->size, -1);
      EXPECT_EQ(chosen->version, "1.0");
    }
  } catch (const Exception& e) {
    // The exit code as text fits the same field as the names of the two successes: "3" is a failed
    // download, "4" a refusal.
    outcome = std::to_string(ExitCodeFor(e));
    const auto* refused = dynamic_cast<const ManifestError*>(&e);
    // Checks both directions: an expected refusal must arrive as a ManifestError, and a plain
    // download failure must not. A failed EXPECT does not stop the test, so both sides are tested
    // again before they are dereferenced.
    EXPECT_EQ(refused != nullptr, k.refusal.has_value()) << e.Message();
    if (refused && k.refusal) {
      EXPECT_EQ(refused->Refusal(), *k.refusal) << e.Message();
    }
  }
  EXPECT_EQ(outcome, k.outcome);
  EXPECT_EQ(waiter.waits, k.waits);
  // The fetched files went with the answer; only the record may be in the folder.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "Client") << "left: " << entry.path();
}

const std::map<std::string, std::string> kNothing{{"/elsewhere", ""}};  // every path 404
// kSignature1 is the signature that holds under kKey1, the one key ManifestSource accepts. The
// same manifest with kSignature2 is refused.
const std::map<std::string, std::string> kSigned{{"/m.json", v::kManifest}, {"/m.json.sig", v::kSignature1}};

// Turns the first "1.2.0" into "7.2.0", which keeps the length and still reads as a version, so
// the signature is what gives the change away. The manifest must contain "1.2.0", or the index
// would lie outside the string.
std::map<std::string, std::string> Tampered() {
  std::string bytes = v::kManifest;
  bytes[bytes.find("1.2.0")] = '7';
  return {{"/m.json", bytes}, {"/m.json.sig", v::kSignature1}};
}

// Five refused tries leave four pauses, 1000 to 8000, before the manifest counts as unreachable.
// Where the script starts with two "ok" answers, the manifest itself gets through and the refusals
// hit its signature; that ends as 3 with no fallback, while a signature answered with 404 is a
// refusal, 4. In the last case the build's 1.0 is held against the recorded 1.3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Choose,
    ::testing::Values(
        ChooseCase{"a signed manifest gives its package", kSigned, {}, "", false, true, "manifest", {}, {}},
        ChooseCase{"an upgrade over a recorded client is taken", kSigned, {}, "1.1", false, true,
                   "manifest", {}, {}},
        ChooseCase{"a manifest answered with 404 falls back to the build's package", kNothing, {}, "", false,
                   true, "built-in", {}, {}},
        ChooseCase{"a manifest server down after its tries falls back",
                   kSigned, {"refuse", "refuse", "refuse", "refuse", "refuse"}, "", false, true,
                   "built-in", {}, {1000, 2000, 4000, 8000}},
        ChooseCase{"an unknown server name falls back at once", kSigned, {"noname"}, "", false, true,
                   "built-in", {}, {}},
        ChooseCase{"with nothing to fall back to an unreachable manifest is a failed download", kNothing, {},
                   "", false, false, "3", {}, {}},
        ChooseCase{"another refusal of the server is not passed over", kSigned, {"403", "403"}, "",
                   false, true, "3", {}, {}},
        ChooseCase{"a missing signature is refused, not passed over", {{"/m.json", v::kManifest}}, {},
                   "", false, true, "4", ManifestRefusal::SignatureMissing, {}},
        ChooseCase{"a changed byte is refused", Tampered(), {}, "", false, true, "4",
                   ManifestRefusal::SignatureWrong, {}},
        ChooseCase{"a signature by an unknown key is refused",
                   {{"/m.json", v::kManifest}, {"/m.json.sig", v::kSignature2}}, {}, "", false, true, "4",
                   ManifestRefusal::SignatureWrong, {}},
        ChooseCase{"a manifest past 64 KiB is refused",
                   {{"/m.json", std::string(70000, ' ')}, {"/m.json.sig", v::kSignature1}}, {}, "",
                   false, true, "4", ManifestRefusal::TooLarge, {}},
        ChooseCase{"a signature that cannot be fetched is a failed download", kSigned,
                   {"ok", "ok", "refuse", "refuse", "refuse", "refuse", "refuse"}, "", false, true, "3",
                   {}, {1000, 2000, 4000, 8000}},
        ChooseCase{"a downgrade is refused", kSigned, {}, "1.3", false, true, "4",
                   ManifestRefusal::Downgrade, {}},
        ChooseCase{"a downgrade asked for is taken", kSigned, {}, "1.3", true, true, "manifest", {}, {}},
        ChooseCase{"the fallback keeps the downgrade rule", kNothing, {}, "1.3", false, true, "4",
                   ManifestRefusal::Downgrade, {}}),
    test::FaultName{});

// The recorded 9.9 is far above the build's 1.0, yet the package is taken: with no manifest
// address the downgrade rule does not apply, and the version stays empty although the source names
// one.
TEST(ChoosePackage, WithoutAManifestTakesTheBuildsPackageAsAlways) {
  test::TempDir dir;
  WriteRecord(dir.path(), "9.9");
  test::ScriptedClient servers;
  CountingWaiter waiter;
  PackageSource source = ManifestSource();
  source.manifest_url.clear();
  const std::optional<ChosenPackage> chosen =
      ChoosePackage(servers.client, source, test::PathUtf8(dir.path()), BackoffPolicy{}, waiter);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->urls, source.package_urls);
  EXPECT_EQ(chosen->sha256, kBuiltInSha);
  EXPECT_EQ(chosen->version, "") << "a build without a manifest records no version, as before";
  // The text after << is evaluated only when the check fails, so log[0] is not read from an empty
  // log.
  EXPECT_TRUE(servers.log.empty()) << servers.log[0];
}

// --- a package on disk

struct LocalCase {
  const char* fault;
  std::string package;        // the file's bytes
  bool with_manifest;
  bool with_signature;
  bool built_in;
  const char* outcome;        // "manifest", "built-in", or the exit code
};

class OnDisk : public ::testing::TestWithParam<LocalCase> {};

// The source still has its manifest address here, so the empty log at the end shows that a package
// file on disk takes precedence over asking the server. The install folder "inst" is not created
// beforehand.
TEST_P(OnDisk, IsCheckedAgainstItsManifestOrTheBuildsDigestWithoutTheNetwork) {
  const LocalCase& k = GetParam();
  test::TempDir dir;
  const fs::path media = dir.path() / "media";
  Put(media / "Client_004.zip", k.package);
  if (k.with_manifest) Put(media / "Client_004.json", v::kSmallManifest);
  if (k.with_signature) Put(media / "Client_004.json.sig", v::kSmallSignature1);
  test::ScriptedClient servers;
  CountingWaiter waiter;
  PackageSource source = ManifestSource();
  source.package_file = test::PathUtf8(media / "Client_004.zip");
  // Named also when only the signature was written. That is how the case of a manifest that is not
  // there arises: the path is given, the file is missing, and the outcome is 6 instead of the
  // build's digest being used.
  source.manifest_file = k.with_manifest || k.with_signature ? test::PathUtf8(media / "Client_004.json") : "";
  // The package addresses stay; without a digest the file on disk is refused all the same.
  if (!k.built_in) source.package_sha256.clear();
  std::string outcome;
  try {
    const std::optional<ChosenPackage> chosen =
        ChoosePackage(servers.client, source, test::PathUtf8(dir.path() / "inst"), BackoffPolicy{}, waiter);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->package_file, source.package_file);
    EXPECT_TRUE(chosen->urls.empty());
    outcome = chosen->from_manifest ? "manifest" : "built-in";
    // The manifest's digest is the SHA-256 of "hello". The build's digest is not, and that case
    // still succeeds, so ChoosePackage hands this digest on without comparing it with the file's
    // bytes.
    EXPECT_EQ(chosen->sha256, chosen->from_manifest
                                  ? "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"
                                  : kBuiltInSha);
    EXPECT_EQ(chosen->version, chosen->from_manifest ? "1.3.0" : "1.0");
  } catch (const Exception& e) {
    outcome = std::to_string(ExitCodeFor(e));
  }
  EXPECT_EQ(outcome, k.outcome);
  EXPECT_TRUE(servers.log.empty()) << "asked the network: " << servers.log[0];
}

// "hello" has five bytes and "hello!" six, so the second package fails on its size against the
// same signed manifest.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnDisk,
    ::testing::Values(
        LocalCase{"a package with its signed manifest is taken", "hello", true, true, true, "manifest"},
        LocalCase{"a package of another size than its manifest is refused", "hello!", true, true, true, "4"},
        LocalCase{"a manifest without its signature beside it is refused", "hello", true, false, true, "4"},
        LocalCase{"a manifest that is not there is a file failure", "hello", false, true, true, "6"},
        LocalCase{"without a manifest the build's digest checks it", "hello", false, false, true, "built-in"},
        LocalCase{"without a manifest or a digest of the build it is refused", "hello", false, false, false,
                  "4"}),
    test::FaultName{});

// --- the download held to the manifest

struct DownloadCase {
  const char* fault;
  std::string partial;        // in the partial file before the start
  std::string marker;         // beside it; "-": none
  // -1 stands for a size that is not known, as with the build's own package.
  int64_t size;               // the manifest's
  bool head_without_length;
  const char* outcome;        // "done", or the exit code
  std::vector<std::string> requests;
};

class HeldToTheManifest : public ::testing::TestWithParam<DownloadCase> {};

// Twenty bytes, the size the passing cases give. A partial "0123456789" is its true first half,
// while "ABCDEFGHIJ" is not, so resuming from the wrong partial file would show in the finished
// bytes.
const std::string kBody = "0123456789abcdefghij";
const char kDigest[] = "2222222222222222222222222222222222222222222222222222222222222222";

TEST_P(HeldToTheManifest, SizeAndDigestDecideWhatIsKept) {
  const DownloadCase& k = GetParam();
  test::TempDir dir;
  const std::string target = dir.File("Client.zip.tmp");
  // The partial file lies beside the target under the added ending .parts, and its marker holds
  // the digest it was begun for. An empty string in the case means no partial file at all.
  if (!k.partial.empty()) Put(test::PathFromUtf8(target + ".parts"), k.partial);
  if (k.marker != "-") Put(test::PathFromUtf8(PartialDigestMarker(target)), k.marker);
  test::ScriptedClient servers;
  servers.hosts["p"].body = kBody;
  servers.hosts["p"].head_without_length = k.head_without_length;
  CountingWaiter waiter;
  ChosenPackage package;
  package.urls = {"http://p/c.zip"};
  package.sha256 = kDigest;
  package.size = k.size;
  std::string outcome;
  try {
    outcome = DownloadChosenPackage(servers.client, package, target, BackoffPolicy{}, waiter)
                  ? "done"
                  : "cancelled";
    // Compares the whole file, so a resumed download must have joined the ten bytes on disk with
    // the ten fetched.
    EXPECT_EQ(ziptest::ReadBytes(test::PathFromUtf8(target)), kBody);
    EXPECT_FALSE(FileExists(PartialDigestMarker(target))) << "the marker outlived its partial file";
  } catch (const Exception& e) {
    outcome = std::to_string(ExitCodeFor(e));
    EXPECT_FALSE(FileExists(target)) << "a refused package stayed";
    EXPECT_FALSE(FileExists(PartialDigestMarker(target))) << "a marker without a partial file";
  }
  EXPECT_EQ(outcome, k.outcome);
  // The exact order of requests is part of the check: it shows whether the download resumed, began
  // again, or stopped before a GET.
  EXPECT_EQ(servers.log, k.requests);
}

// A known size costs one more HEAD than size -1. With 21 expected and 20 announced, the refusal
// comes after that first HEAD. If HEAD gives no length, the file is fetched and its 20 bytes are
// refused afterwards. Resuming over ten bytes asks for "bytes=10-"; a marker that differs or is
// absent gives a plain GET.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldToTheManifest,
    ::testing::Values(
        DownloadCase{"a partial file of the same digest resumes", "0123456789", kDigest, 20, false, "done",
                     {"p HEAD", "p HEAD", "p GET bytes=10-"}},
        DownloadCase{"a partial file of another digest starts over", "ABCDEFGHIJ",
                     "3333333333333333333333333333333333333333333333333333333333333333", 20, false, "done",
                     {"p HEAD", "p HEAD", "p GET"}},
        DownloadCase{"a partial file that says nothing of its digest starts over", "ABCDEFGHIJ", "-", 20,
                     false, "done", {"p HEAD", "p HEAD", "p GET"}},
        DownloadCase{"a server announcing another size is refused before any byte", "", "-", 21, false,
                     "4", {"p HEAD"}},
        DownloadCase{"a file of another size that was not announced is refused", "", "-", 21, true, "4",
                     {"p HEAD", "p HEAD", "p GET"}},
        DownloadCase{"the build's package of unknown size downloads as before", "", "-", -1, false, "done",
                     {"p HEAD", "p GET"}}),
    test::FaultName{});

}  // namespace
}  // namespace qv
