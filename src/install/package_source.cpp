/*
 * Settles which package an install uses, then downloads it and holds it to that choice.
 * ChoosePackage prefers a package on disk, then a fetched and verified manifest, and takes the
 * build's own package when no manifest is configured or it cannot be reached. The resulting
 * ChosenPackage goes to DownloadChosenPackage, which keeps a partial file only under the same
 * digest and stops at a wrong length. Both steps borrow the client's single progress handler
 * through ProgressHandlerSwap and give it back when they end. The digest is passed along in the
 * result, not computed here.
 */
#include "install/package_source.h"

#include <exception>

#include "base/exceptions.h"
#include "base/text.h"
#include "install/client_install.h"
#include "install/install_errors.h"
#include "os/file.h"
#include "os/log_file.h"
#include "os/stream.h"
#include "os/system_entries.h"
#include "release/manifest.h"
#include "release/release_values.h"
#include "transfer/file_transfer_client.h"
#include "transfer/partial_file.h"

namespace qv {

namespace {

// Both lie in the install folder itself, beside the client's folder. FetchSmallFile clears
// leftovers under these names before it downloads.
constexpr const char* kManifestFileName = "Client.manifest.tmp";
constexpr const char* kSignatureFileName = "Client.manifest.sig.tmp";

// For the manifest itself, NotFound and Unreachable let ChoosePackage turn to the build's package,
// while Cancelled becomes its empty result.
enum class Fetched { Arrived, NotFound, Unreachable, Cancelled };

// Restores the transfer's progress handler when the fetch is done with it.
class ProgressHandlerSwap {
 public:
  ProgressHandlerSwap(FileTransferClient& client, DownloadProgressEvent handler)
      : client_(client), saved_(std::move(client.OnDownloadProgress)) {
    // The old handler has been moved out, so it stays silent during the swap unless the new one
    // calls a copy of it, as DownloadChosenPackage arranges.
    client_.OnDownloadProgress = std::move(handler);
  }
  ~ProgressHandlerSwap() { client_.OnDownloadProgress = std::move(saved_); }
  // Not copyable, because a second destructor would overwrite the handler that the first had just
  // restored.
  ProgressHandlerSwap(const ProgressHandlerSwap&) = delete;
  ProgressHandlerSwap& operator=(const ProgressHandlerSwap&) = delete;

 private:
  FileTransferClient& client_;
  DownloadProgressEvent saved_;
};

// An unfinished transfer has its bytes in the .parts file and a finished one in the path itself,
// so both are removed.
void RemoveFetched(const std::string& path) {
  DiscardPartialFile(path + ".parts");
  DeleteFileAt(path);
}

// A small file whole (a manifest, its signature, a marker): nothing when missing; refused
// past kManifestLimit.
std::optional<std::string> ReadWhole(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  int64_t size = -1;
  if (!QueryFileSize(path, size)) throw InstallFileError("无法读取“" + path + "”");
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly kManifestLimit bytes passes, and an empty file gives an empty string rather than
  // nothing.
  if (size > static_cast<int64_t>(kManifestLimit)) throw Refused(ManifestRefusal::TooLarge);
  std::string bytes(static_cast<size_t>(size), '\0');
  try {
    FileStream file(path, fmOpenRead | fmShareDenyWrite);
    if (size > 0) file.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
  } catch (const Exception& e) {
    throw InstallFileError("无法读取“" + path + "”: " + e.Message());
  }
  return bytes;
}

// A file of at most kManifestLimit bytes, whole, into `bytes`, with the package's retries.
// Arrived, NotFound (a 404), Unreachable (no connection after the retries: the failure in
// `reason`) or Cancelled; anything else (another status, a local failure) is raised.
Fetched FetchSmallFile(FileTransferClient& client, const std::string& url, const std::string& path,
                       const BackoffPolicy& policy, RetryWaiter& waiter,
                       const DownloadEvents& events, std::string& bytes, std::string& reason) {
  bytes.clear();
  RemoveFetched(path);  // a leftover of another run is never resumed into
  bool too_large = false;
  // Declared after too_large, so it is destroyed first and the handler cannot outlive the flag it
  // refers to.
  ProgressHandlerSwap swap(client, [&client, &too_large](void*, int64_t start_position,
                                                         int64_t end_position, int64_t,
                                                         int64_t read_count, uint32_t, uint32_t,
                                                         int64_t, bool& cancel) {
    const int64_t limit = static_cast<int64_t>(kManifestLimit);
    // end_position catches an announced length, and start_position + read_count catches a body
    // that grows past the limit without one. Exactly kManifestLimit is still accepted.
    if (end_position > limit || start_position + read_count > limit) {
      too_large = true;
      cancel = true;
      client.SetCancelDownload(true);
    }
  });
  bool done = false;
  try {
    done = DownloadWithRetry(client, {url}, path, policy, waiter, events);
  } catch (const HttpClientError& e) {
    RemoveFetched(path);
    const TransferFault& fault = e.Fault();
    if (fault.kind == TransferFailure::ServerStatus && fault.status == 404) return Fetched::NotFound;
    // A name that does not resolve counts as unreachable whatever ClassifyFailure says, so a
    // computer without a connection can still fall back to the build's package.
    if (fault.kind == TransferFailure::NameNotFound || ClassifyFailure(e, waiter.Now()).transient) {
      reason = e.Message();
      return Fetched::Unreachable;
    }
    throw;
  }
  // Tested before done, because the handler's own cancel also leaves the download unfinished and
  // would otherwise be reported as Cancelled.
  if (too_large) {
    RemoveFetched(path);
    throw Refused(ManifestRefusal::TooLarge);
  }
  if (!done) {
    RemoveFetched(path);
    return Fetched::Cancelled;
  }
  std::optional<std::string> text;
  try {
    text = ReadWhole(path);
  } catch (const Exception&) {
    RemoveFetched(path);
    throw;
  }
  // The content is in memory by now, so the temporary file can go before the result is looked at.
  RemoveFetched(path);
  if (!text) throw InstallFileError("无法读取下载的发布清单“" + path + "”");
  bytes = std::move(*text);
  return Fetched::Arrived;
}

// Gives an empty string when there is no ownership record to read. The version feeds both the
// manifest's check and the downgrade check in BuiltIn.
std::string InstalledVersion(const std::string& install_folder) {
  const std::optional<OwnershipRecord> record =
      ReadOwnershipRecord(install_folder + kPathDelim + kClientFolderName);
  return record ? record->client_version : std::string();
}

// Runs only after Verified has returned, so what it logs and copies comes from an accepted
// manifest. package_file is left for ChooseLocal to fill in.
ChosenPackage FromManifest(const Manifest& manifest, const std::string& fingerprint) {
  Log("manifest: version " + manifest.version + ", " + std::to_string(manifest.size) +
      " bytes, SHA-256 " + manifest.sha256 + ", expires " + manifest.expires_text +
      ", signed by key " + fingerprint.substr(0, 16));
  for (const std::string& url : manifest.urls) Log("manifest package: " + MaskedAddress(url));
  ChosenPackage chosen;
  chosen.urls = manifest.urls;
  chosen.sha256 = manifest.sha256;
  chosen.size = manifest.size;
  chosen.version = manifest.version;
  chosen.from_manifest = true;
  return chosen;
}

// Gathers what the manifest is judged against and leaves the judging to VerifyManifest, which also
// receives fingerprint to fill in. A refusal is logged and thrown on, and neither caller catches
// it, so a refused manifest does not lead to the build's package.
Manifest Verified(const std::string& bytes, const std::string& signature,
                  const PackageSource& source, const std::string& installed,
                  std::string& fingerprint) {
  ManifestContext context;
  context.product = source.product_id;
  context.installer_version = source.installer_version;
  context.installed_version = installed;
  context.allow_downgrade = source.allow_downgrade;
  context.now = source.now != 0 ? source.now : UtcNow();
  try {
    return VerifyManifest(bytes, signature, source.manifest_keys, context, &fingerprint);
  } catch (const ManifestError& e) {
    Log("manifest refused: " + e.Message());
    throw;
  }
}

// The build's package, when it has one. Only a build with a manifest records its version and
// holds it to the downgrade rule: without one, everything stays as it always was.
std::optional<ChosenPackage> BuiltIn(const PackageSource& source, const std::string& installed) {
  // An address without a digest, or a digest without an address, counts as no package. For one
  // that is returned, size stays -1, so DownloadChosenPackage skips its own length checks.
  if (source.package_urls.empty() || source.package_sha256.empty()) return std::nullopt;
  ChosenPackage chosen;
  chosen.urls = source.package_urls;
  chosen.sha256 = source.package_sha256;
  if (!source.manifest_url.empty()) {
    CheckNoDowngrade(source.package_version, installed, source.allow_downgrade);
    chosen.version = source.package_version;
  }
  return chosen;
}

// Works without the network: the file's size is read from disk, and the digest it must match comes
// from a manifest on disk or from the build. Either way urls ends up empty and package_file names
// the source.
ChosenPackage ChooseLocal(const PackageSource& source, const std::string& installed) {
  int64_t size = -1;
  if (!FileExists(source.package_file) || !QueryFileSize(source.package_file, size))
    throw InstallFileError("找不到安装包“" + source.package_file + "”");
  Log("package on disk: " + source.package_file + ", " + std::to_string(size) + " bytes");
  ChosenPackage chosen;
  if (!source.manifest_file.empty()) {
    Log("manifest on disk: " + source.manifest_file);
    const std::optional<std::string> bytes = ReadWhole(source.manifest_file);
    if (!bytes) throw InstallFileError("找不到发布清单“" + source.manifest_file + "”");
    // A missing signature file goes on as empty text, so the decision stays with VerifyManifest.
    const std::optional<std::string> signature = ReadWhole(source.manifest_file + ".sig");
    std::string fingerprint;
    // FromManifest takes fingerprint by reference, so it sees the value Verified filled in,
    // whichever argument is evaluated first.
    chosen = FromManifest(Verified(*bytes, signature.value_or(""), source, installed, fingerprint),
                          fingerprint);
    chosen.urls.clear();
    // Any difference is refused: with 1000 bytes in the manifest, a file of 999 or 1001 bytes ends
    // here.
    if (size != chosen.size)
      throw PackageRejectedError("安装包大小 (" + std::to_string(size) + " 字节) 与发布清单 (" +
                                 std::to_string(chosen.size) + " 字节) 不符，已拒绝安装");
  } else {
    PackageSource built_in = source;
    // BuiltIn returns nothing without an address, though a package on disk needs just the digest.
    // The file's path fills the gap and is cleared again below.
    if (built_in.package_urls.empty()) built_in.package_urls.push_back(source.package_file);
    std::optional<ChosenPackage> fallback = BuiltIn(built_in, installed);
    if (!fallback)
      throw PackageRejectedError("此安装程序没有内置的安装包校验值，请用 --manifest 指定签名的发布清单");
    Log("checked against the built-in SHA-256");
    chosen = *fallback;
    chosen.urls.clear();
  }
  chosen.package_file = source.package_file;
  return chosen;
}

}  // namespace

std::string PartialDigestMarker(const std::string& target) { return target + ".parts.sha256"; }

std::optional<ChosenPackage> ChoosePackage(FileTransferClient& client, const PackageSource& source,
                                           const std::string& install_folder,
                                           const BackoffPolicy& policy, RetryWaiter& waiter,
                                           const DownloadEvents& events) {
  const std::string installed = InstalledVersion(install_folder);
  if (!installed.empty()) Log("installed client: version " + installed);
  if (!source.package_file.empty()) return ChooseLocal(source, installed);
  // The build's values are returned directly, not through BuiltIn, so the version stays empty.
  if (source.manifest_url.empty()) {
    ChosenPackage chosen;
    chosen.urls = source.package_urls;
    chosen.sha256 = source.package_sha256;
    return chosen;
  }

  Log("manifest: " + MaskedAddress(source.manifest_url));
  const std::string folder = install_folder + kPathDelim;
  // Both fetches share reason, which is filled only for Unreachable. A 404 therefore gets its own
  // wording below.
  std::string bytes, reason;
  const Fetched manifest = FetchSmallFile(client, source.manifest_url, folder + kManifestFileName,
                                          policy, waiter, events, bytes, reason);
  if (manifest == Fetched::Cancelled) return std::nullopt;
  if (manifest != Fetched::Arrived) {
    const std::string why = manifest == Fetched::NotFound ? "not found (404)" : reason;
    std::optional<ChosenPackage> fallback = BuiltIn(source, installed);
    if (!fallback) {
      Log("manifest unreachable (" + why + "), and the build has no package of its own");
      throw HttpClientError("无法获取发布清单: " +
                            (manifest == Fetched::NotFound ? std::string("服务器返回错误 404") : reason));
    }
    Log("manifest unreachable (" + why + "): falling back to the built-in package");
    return fallback;
  }
  std::string signature;
  // Fetched only once the manifest has arrived, and from here there is no way back to the build's
  // package. A signature that is not found goes on as empty text for VerifyManifest to judge, and
  // an unreachable one ends in HttpClientError.
  const Fetched signed_by = FetchSmallFile(client, source.manifest_url + ".sig",
                                           folder + kSignatureFileName, policy, waiter, events,
                                           signature, reason);
  if (signed_by == Fetched::Cancelled) return std::nullopt;
  if (signed_by == Fetched::NotFound) signature.clear();
  if (signed_by == Fetched::Unreachable)
    throw HttpClientError("无法获取发布清单的签名: " + reason);
  std::string fingerprint;
  return FromManifest(Verified(bytes, signature, source, installed, fingerprint), fingerprint);
}

// The marker is written before the transfer starts, stays while a .parts file remains, and goes
// after a success or a wrong size. A false result means the download was cancelled, and a partial
// file may then be left for a later run.
bool DownloadChosenPackage(FileTransferClient& client, const ChosenPackage& package,
                           const std::string& target, const BackoffPolicy& policy,
                           RetryWaiter& waiter, const DownloadEvents& events) {
  // The partial file is the beginning of one package: another digest starts it over.
  const std::string parts = target + ".parts";
  const std::string marker = PartialDigestMarker(target);
  std::string marked;
  if (FileExists(parts)) {
    try {
      // A missing or unreadable marker reads as empty. It then does not match the package's
      // digest, and the partial file is discarded, since nothing tells what it is the beginning
      // of.
      marked = ReadWhole(marker).value_or("");
    } catch (const Exception&) {
      marked.clear();
    }
    if (marked != package.sha256) {
      Log("the partial file is of another package: started over");
      DiscardPartialFile(parts);
    }
  }
  if (marked != package.sha256 && !WriteFileReplacing(marker, package.sha256, false))
    Log("the partial file's digest could not be noted beside it");
  // A body of another length than the manifest's stops at its first report, also where the
  // address gave no length before; the caller's handler (room, display) sees the rest.
  int64_t wrong_size = -1;
  // Copied before the swap, whose constructor moves the handler out of the client. The new handler
  // keeps this copy and passes the accepted reports on to it.
  DownloadProgressEvent outer = client.OnDownloadProgress;
  ProgressHandlerSwap swap(
      client, [&client, &wrong_size, &package, outer](
                  void* sender, int64_t start_position, int64_t end_position, int64_t content_length,
                  int64_t read_count, uint32_t time_passed, uint32_t time_left, int64_t speed,
                  bool& cancel) {
        // With size 1000, an announced end_position of 1200 sets wrong_size to 1200. Without an
        // announced length, start_position 600 plus read_count 500 sets it to 1100. A size of -1
        // turns both tests off.
        if (package.size >= 0 && ((end_position > 0 && end_position != package.size) ||
                                  start_position + read_count > package.size)) {
          wrong_size = end_position > 0 ? end_position : start_position + read_count;
          cancel = true;
          client.SetCancelDownload(true);
          return;
        }
        if (outer)
          outer(sender, start_position, end_position, content_length, read_count, time_passed,
                time_left, speed, cancel);
      });
  bool done = false;
  try {
    done = DownloadWithRetry(client, package.urls, target, policy, waiter, events, package.size);
  } catch (...) {
    // The marker stays only with a partial file to describe.
    if (!FileExists(parts)) DeleteFileAt(marker);
    throw;
  }
  int64_t size = -1;
  // A body that ends short need not trip the handler, so the finished file is measured too: 900
  // bytes against an expected 1000 set wrong_size to 900.
  if (done && package.size >= 0 && QueryFileSize(target, size) && size != package.size)
    wrong_size = size;
  // Comes before the test of done, because the handler's own cancel leaves done false as well. The
  // partial file goes too, or a later run would find a matching marker and carry on with a body of
  // the wrong length.
  if (wrong_size >= 0) {
    DiscardPartialFile(parts);
    DeleteFileAt(target);
    DeleteFileAt(marker);
    throw PackageRejectedError("下载的安装包大小 (" + std::to_string(wrong_size) + " 字节) 与发布清单 (" +
                               std::to_string(package.size) + " 字节) 不符，已拒绝安装");
  }
  // A cancel that was not about the size: a remaining .parts file keeps its marker, so a later run
  // with the same digest can continue it.
  if (!done) {
    if (!FileExists(parts)) DeleteFileAt(marker);
    return false;
  }
  DeleteFileAt(marker);
  return true;
}

}  // namespace qv
