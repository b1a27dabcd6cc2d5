// Which package to install and what it must be, decided before anything is downloaded: the
// signed release manifest when the build names one, the package fixed in the build when there
// is none or it cannot be reached, or a package on disk. Then the download of that package,
// held to the manifest's size and digest. The window and the silent install use the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/download_retry.h"

namespace qv {

class FileTransferClient;

// Where the package may come from. One place for every source of these values: the build's
// settings fill it, a test flavour or an admin's policy may override fields before use.
struct PackageSource {
  std::string manifest_url;                // empty: no manifest, the build's package only
  std::vector<std::string> manifest_keys;  // PEM public keys whose signature counts
  std::vector<std::string> package_urls;   // the build's package: primary, then mirrors
  std::string package_sha256;              // the build's package's digest; empty: none
  std::string package_version;             // the build's package's version
  std::string product_id;                  // the installed-programs entry's id
  std::string installer_version;           // this installer's, dotted
  bool allow_downgrade = false;            // --allow-downgrade
  std::string package_file;                // --package: installs from this file, no network
  std::string manifest_file;               // --manifest: its manifest ("<file>.sig" beside it)
  int64_t now = 0;                         // seconds since 1970, UTC; 0: the system's clock
};

struct ChosenPackage {
  std::vector<std::string> urls;  // to download from, in order; empty for a package on disk
  std::string package_file;       // the package on disk, when it is one
  std::string sha256;
  int64_t size = -1;              // -1: unknown (the build's package)
  std::string version;            // the client's version, for the record and the entries
  bool from_manifest = false;
};

// Decides, on a worker, before anything is downloaded. With a manifest address: fetches the
// manifest and "<address>.sig" (retries, backoff and proxy as for the package; temporary
// files in `install_folder`, gone afterwards) and checks them (release/manifest.h) against
// this installer and the client in `install_folder`'s Client. A manifest that cannot be
// reached (no connection after the retries, or a 404) gives way to the build's package,
// when the build has one, and the log says so; one that arrives is never passed over, nor
// one whose signature is missing. Throws ManifestError or PackageRejectedError (refused),
// HttpClientError (not reachable, nothing to fall back to), InstallFileError (a given file
// cannot be read). Nothing when cancelled through `waiter`.
std::optional<ChosenPackage> ChoosePackage(FileTransferClient& client, const PackageSource& source,
                                           const std::string& install_folder,
                                           const BackoffPolicy& policy, RetryWaiter& waiter,
                                           const DownloadEvents& events = {});

// Downloads the chosen package into `target` (DownloadWithRetry), passing over addresses that
// announce another size and refusing a file of another size. A partial file from before
// carries over only when it was of the same digest: a marker beside it says which.
bool DownloadChosenPackage(FileTransferClient& client, const ChosenPackage& package,
                           const std::string& target, const BackoffPolicy& policy,
                           RetryWaiter& waiter, const DownloadEvents& events = {});

// The marker of the partial file's digest: target + ".parts.sha256".
std::string PartialDigestMarker(const std::string& target);

}  // namespace qv
