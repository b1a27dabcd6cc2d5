// The install core: ownership, the kept folder, the swap with a failure or an abrupt end at
// each of its file operations and the recovery after it (also while the client makes its
// cache anew), what earlier runs left, the old client's files whatever their attributes, the
// package opened once.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/make_link.h"
#include "common/temp_dir.h"
#include "install/client_install.h"
#include "install/install_file_ops.h"
#include "os/file.h"
#include "zip/file_digest.h"
#include "zip/zip_extract.h"
#include "zip/zip_reader.h"
#include "zip/zip_test_util.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kProgram = "qvClient.exe";
constexpr bool kWindows = true;
#else
constexpr const char* kProgram = "qvClient";
constexpr bool kWindows = false;
#endif

std::string U8(const fs::path& p) { return test::PathUtf8(p); }

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// ---- ownership -----------------------------------------------------------------------------

struct OwnershipCase {
  const char* fault;
  std::function<void(const fs::path& client)> make;
  ClientFolderKind expected;
};

class Ownership : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(Ownership, ClassifiesTheClientFolder) {
  test::TempDir dir;
  const fs::path client = dir.path() / "Client";
  GetParam().make(client);
  EXPECT_EQ(ClassifyClientFolder(U8(client), kProgram), GetParam().expected);
  EXPECT_EQ(MayReplaceClientFolder(GetParam().expected),
            GetParam().expected != ClientFolderKind::Foreign);
}

const char kRecord[] = "qvinstall 1\nversion 2\nid abc\nentry qvClient\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Ownership,
    ::testing::Values(
        OwnershipCase{"missing folder taken as someone's", [](const fs::path&) {},
                      ClientFolderKind::Missing},
        OwnershipCase{"empty folder refused",
                      [](const fs::path& c) { fs::create_directories(c); }, ClientFolderKind::Empty},
        OwnershipCase{"folder with only the picture cache refused",
                      [](const fs::path& c) { fs::create_directories(c / "piccache" / "x"); },
                      ClientFolderKind::Empty},
        OwnershipCase{"client program not recognised",
                      [](const fs::path& c) {
                        WriteText(c / kProgram, "exe");
                        WriteText(c / "a.dll", "dll");
                      },
                      ClientFolderKind::HasClientProgram},
        OwnershipCase{"installer's record not recognised",
                      [](const fs::path& c) {
                        WriteText(c / ".qvinstall", kRecord);
                        WriteText(c / "a.dll", "dll");
                      },
                      ClientFolderKind::HasRecord},
        OwnershipCase{"user's documents taken for a client",
                      [](const fs::path& c) { WriteText(c / "letter.doc", "mine"); },
                      ClientFolderKind::Foreign},
        OwnershipCase{"a record of another format accepted",
                      [](const fs::path& c) {
                        WriteText(c / ".qvinstall", "something else\n");
                        WriteText(c / "letter.doc", "mine");
                      },
                      ClientFolderKind::Foreign},
        OwnershipCase{"program name as a folder accepted",
                      [](const fs::path& c) { fs::create_directories(c / kProgram); },
                      ClientFolderKind::Foreign},
        OwnershipCase{"a file named Client taken as a folder",
                      [](const fs::path& c) { WriteText(c, "file"); }, ClientFolderKind::Foreign},
        OwnershipCase{"program below the top level accepted",
                      [](const fs::path& c) { WriteText(c / "bin" / kProgram, "exe"); },
                      ClientFolderKind::Foreign}),
    test::FaultName());

TEST(OwnershipRecord, ReadsWhatItListsAndRefusesOtherFiles) {
  test::TempDir dir;
  const fs::path client = dir.path() / "Client";
  WriteText(client / ".qvinstall", kRecord);
  const std::optional<OwnershipRecord> record = ReadOwnershipRecord(U8(client));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "2");
  EXPECT_EQ(record->entries, std::vector<std::string>{"qvClient"});
  EXPECT_EQ(record->client_version, "") << "a record without a client line knows no version";
  WriteText(client / ".qvinstall", "qvinstall 1\nversion 2\nid abc\nclient 1.2.0\nentry qvClient\n");
  ASSERT_TRUE(ReadOwnershipRecord(U8(client)));
  EXPECT_EQ(ReadOwnershipRecord(U8(client))->client_version, "1.2.0");
  EXPECT_EQ(ReadOwnershipRecord(U8(client))->entries, std::vector<std::string>{"qvClient"});
  for (const char* bad : {"qvinstall 1\nversion 2\nid abc\nrm -rf /\n",
                          "qvinstall 1\nversion 2\nid abc\nentry qvClient\nclient 1.2.0\n"}) {
    WriteText(client / ".qvinstall", bad);
    EXPECT_FALSE(ReadOwnershipRecord(U8(client))) << bad;
  }
}

// ---- installs ------------------------------------------------------------------------------

// An install folder with an old client (program, a file, the picture cache) and a package.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = dir.path() / "安装";
    client = folder / "Client";
    fs::create_directories(folder);
    package = ziptest::BuildZip({{kProgram, "new client"},
                                 {"data/", ""},
                                 {"data/readme.txt", "hello", true},
                                 {"PicCache/packaged.jpg", "from the package"}});
    WriteText(folder / "Client.zip.tmp", package);
    request.install_folder = U8(folder);
    request.package_path = U8(folder / "Client.zip.tmp");
    request.expected_sha256 = FileSha256Hex(request.package_path);
    request.client_program = kProgram;
  }

  // Public: the tables arrange with them.
 public:
  void OldClient() {
    WriteText(client / kProgram, "old client");
    WriteText(client / "stale.dll", "old");
    WriteText(client / "PicCache" / "2024" / "a.jpg", "picture");
  }

 protected:
  bool HasOldClient() const {
    return ziptest::ReadBytes(client / kProgram) == "old client" &&
           ziptest::ReadBytes(client / "stale.dll") == "old" && !fs::exists(client / "data");
  }
  bool HasNewClient() const {
    return ziptest::ReadBytes(client / kProgram) == "new client" &&
           ziptest::ReadBytes(client / "data" / "readme.txt") == "hello" &&
           !fs::exists(client / "stale.dll");
  }
  bool CacheKept() const {
    return ziptest::ReadBytes(client / "PicCache" / "2024" / "a.jpg") == "picture";
  }
  // Only the client, the package and the lock may be left beside it.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = U8(e.path().filename());
      if (name != "Client" && name != "Client.zip.tmp" && name != ".qvsetup.lock")
        names.push_back(name);
    }
    return names;
  }

  // Public: the refusal table arranges them.
 public:
  test::TempDir dir;
  fs::path folder, client;
  std::string package;
  InstallRequest request;
};

TEST_F(Install, ReplacesTheOldClientKeepsThePictureCacheAndWritesTheRecord) {
  OldClient();
  request.client_version = "1.2.0";
  std::vector<InstallStep> steps;
  int64_t last_done = 0, last_total = 0;
  InstallObserver observer;
  observer.on_step = [&](InstallStep s) { steps.push_back(s); };
  observer.on_unpack = [&](int64_t done, int64_t total) {
    last_done = done;
    last_total = total;
  };
  const InstallResult result = InstallPackage(request, observer);
  EXPECT_TRUE(HasNewClient());
  EXPECT_TRUE(CacheKept());
  EXPECT_FALSE(fs::exists(client / "PicCache" / "packaged.jpg"))
      << "the package's cache replaced the user's";
  EXPECT_EQ(result.client_program_path, U8(client / kProgram));
  EXPECT_EQ(steps, (std::vector<InstallStep>{InstallStep::CheckPackage, InstallStep::CheckFolder,
                                             InstallStep::Unpack, InstallStep::Swap,
                                             InstallStep::Done}));
  EXPECT_EQ(last_done, last_total);
  EXPECT_GT(last_total, 0);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  const std::optional<OwnershipRecord> record = ReadOwnershipRecord(U8(client));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->entries,
            (std::vector<std::string>{kProgram, "data", "data/readme.txt"}));
  EXPECT_EQ(record->client_version, "1.2.0");
  EXPECT_EQ(ClassifyClientFolder(U8(client), kProgram), ClientFolderKind::HasRecord);
}

struct KeptCase {
  const char* fault;
  std::function<void(const fs::path& client)> make;
  const char* path;  // below Client, and what the old client had there
  const char* content;
  bool kept;
};

class KeptFolder : public Install, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptFolder, FollowsItsRules) {
  WriteText(client / kProgram, "old client");
  GetParam().make(client);
  InstallPackage(request, {});
  EXPECT_EQ(ziptest::ReadBytes(client / GetParam().path) == GetParam().content, GetParam().kept);
  EXPECT_TRUE(HasNewClient());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, KeptFolder,
    ::testing::Values(
        KeptCase{"cache in another letter case lost",
                 [](const fs::path& c) { WriteText(c / "piccache" / "a.jpg", "p"); },
                 "piccache/a.jpg", "p", true},
        KeptCase{"file named like the cache kept",
                 [](const fs::path& c) { WriteText(c / "PicCache", "not a folder"); }, "PicCache",
                 "not a folder", false},
        KeptCase{"cache below the top level kept",
                 [](const fs::path& c) { WriteText(c / "sub" / "PicCache" / "a.jpg", "p"); },
                 "sub/PicCache/a.jpg", "p", false}),
    test::FaultName());

struct RefusalCase {
  const char* fault;
  std::function<void(Install&)> arrange;
  const char* error_type;
};

class Refused : public Install, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refused, LeavesEverythingAsItWas) {
  OldClient();
  GetParam().arrange(*this);
  std::string type;
  try {
    InstallPackage(request, {});
  } catch (const PackageRejectedError&) {
    type = "rejected";
  } catch (const NoRoomError&) {
    type = "room";
  } catch (const NotClientFolderError&) {
    type = "foreign";
  } catch (const Exception& e) {
    type = e.Message();
  }
  EXPECT_EQ(type, GetParam().error_type);
  if (fs::exists(client / "letter.doc")) {
    EXPECT_EQ(ziptest::ReadBytes(client / "letter.doc"), "mine");
  } else {
    EXPECT_TRUE(HasOldClient());
    EXPECT_TRUE(CacheKept());
  }
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusalCase{"wrong digest accepted",
                    [](Install& t) { t.request.expected_sha256 = std::string(64, 'a'); },
                    "rejected"},
        RefusalCase{"damaged archive accepted",
                    [](Install& t) {
                      std::string damaged = t.package.substr(0, t.package.size() - 30);
                      WriteText(t.folder / "Client.zip.tmp", damaged);
                      t.request.expected_sha256 = FileSha256Hex(t.request.package_path);
                    },
                    "rejected"},
        RefusalCase{"no room not noticed",
                    [](Install& t) {
                      t.request.free_disk_space = [](const std::string&) { return int64_t{5}; };
                    },
                    "room"},
        RefusalCase{"someone else's folder replaced",
                    [](Install& t) {
                      fs::remove_all(t.client);
                      WriteText(t.client / "letter.doc", "mine");
                    },
                    "foreign"}),
    test::FaultName());

TEST_F(Install, StopDuringTheUnpackLeavesTheOldClient) {
  OldClient();
  InstallObserver observer;
  bool unpacking = false;
  observer.on_step = [&](InstallStep s) { unpacking = s == InstallStep::Unpack; };
  observer.stop_requested = [&] { return unpacking; };
  EXPECT_THROW(InstallPackage(request, observer), InstallStopped);
  EXPECT_TRUE(HasOldClient());
  EXPECT_TRUE(CacheKept());
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

// ---- the swap, step by step ----------------------------------------------------------------

// An end as abrupt as a kill: no cleanup of the install's own runs after it.
struct Killed {};

// The system's operations, with the n-th one failing (or, with `from`, every one from the n-th
// on) or ending everything. A failed removal says so, as the system's does, and throws nothing.
class FaultyOps : public InstallFileOps {
 public:
  enum class Mode { Fail, FailFrom, Kill };
  FaultyOps(int at, Mode mode, bool exchange) : at_(at), mode_(mode), exchange_(exchange) {}
  int Calls() const { return calls_; }
  bool KilledYet() const { return killed_; }
  // The operations in order, by their names ("rename", "flush", ...) and the last part of
  // their first path.
  const std::vector<std::string>& Trace() const { return trace_; }

  void Rename(const std::string& from, const std::string& to) override {
    Hit("rename", from);
    InstallFileOps::Rename(from, to);
  }
  bool Exchange(const std::string& a, const std::string& b) override {
    if (!exchange_) return false;
    Hit("exchange", a);
    return InstallFileOps::Exchange(a, b);
  }
  bool RemoveTree(const std::string& path) override {
    try {
      Hit("remove", path);
    } catch (const InstallFileError&) {
      return false;
    }
    return InstallFileOps::RemoveTree(path);
  }
  void FlushTree(const std::string& folder) override {
    Hit("flush", folder);
    InstallFileOps::FlushTree(folder);
  }
  void WriteDurably(const std::string& path, const std::string& text) override {
    Hit("write", path);
    InstallFileOps::WriteDurably(path, text);
  }
  void RemoveFile(const std::string& path) override {
    Hit("delete", path);
    InstallFileOps::RemoveFile(path);
  }

 private:
  void Hit(const char* what, const std::string& path) {
    if (killed_) throw Killed{};
    trace_.push_back(std::string(what) + " " + ExtractFileName(path));
    ++calls_;
    if (calls_ < at_ || (calls_ > at_ && mode_ != Mode::FailFrom)) return;
    if (mode_ == Mode::Kill) {
      killed_ = true;
      throw Killed{};
    }
    throw InstallFileError("injected failure");
  }
  int at_;
  Mode mode_;
  bool exchange_;
  int calls_ = 0;
  bool killed_ = false;
  std::vector<std::string> trace_;
};

class SwapSteps : public Install, public ::testing::WithParamInterface<bool> {
 protected:
  bool Exchange() const { return GetParam(); }
  void Fresh() {
    fs::remove_all(client);
    for (const auto& e : fs::directory_iterator(folder))
      if (U8(e.path().filename()) != "Client.zip.tmp") fs::remove_all(e.path());
    OldClient();
  }
};

TEST_P(SwapSteps, AFailureAtAnyStepLeavesOneWholeClient) {
  for (int at = 1;; ++at) {
    SCOPED_TRACE("failure at operation " + std::to_string(at));
    Fresh();
    FaultyOps ops(at, FaultyOps::Mode::Fail, Exchange());
    bool failed = false;
    try {
      InstallPackageWith(request, {}, ops);
    } catch (const InstallFileError&) {
      failed = true;
    }
    if (ops.Calls() < at) break;  // past the last operation
    // Before the swap, and during it, a failure leaves the old client; after it, tidying that
    // failed leaves the new one, and the rest to the next run.
    EXPECT_TRUE(failed ? HasOldClient() : HasNewClient());
    EXPECT_TRUE(CacheKept());
    RecoverInterruptedInstall(U8(folder));
    EXPECT_TRUE(failed ? HasOldClient() : HasNewClient());
    EXPECT_TRUE(CacheKept());
    EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
    ASSERT_LT(at, 50);
  }
}

// What a client started meanwhile does after the kill: nothing, or make its picture cache
// anew where it is missing (with a picture of its own, or one of the user's names).
struct AfterKill {
  const char* fault;
  const char* picture;  // below the new cache; empty: the cache is made empty
};

TEST_P(SwapSteps, AnEndAtAnyStepIsPutRightByTheNextRunWhateverTheClientDoesMeanwhile) {
  const AfterKill kinds[] = {
      {"nothing happens", nullptr},
      {"the client makes an empty cache", ""},
      {"the client saves a picture in a cache of its own", "2025/b.jpg"},
      {"the client saves a picture under a name of the user's", "2024/a.jpg"},
  };
  for (const AfterKill& kind : kinds) {
    for (int at = 1;; ++at) {
      SCOPED_TRACE(std::string(kind.fault) + ", killed at operation " + std::to_string(at));
      Fresh();
      FaultyOps ops(at, FaultyOps::Mode::Kill, Exchange());
      try {
        InstallPackageWith(request, {}, ops);
      } catch (const Killed&) {
      }
      if (!ops.KilledYet()) break;
      bool made = false;
      if (kind.picture && !fs::exists(client / "PicCache")) {
        fs::create_directories(client / "PicCache");
        if (*kind.picture) WriteText(client / "PicCache" / kind.picture, "the client's");
        made = true;
      }
      // The start-up of the next run.
      RecoverInterruptedInstall(U8(folder));
      EXPECT_TRUE(HasOldClient() || HasNewClient());
      EXPECT_TRUE(CacheKept()) << "the user's pictures were lost";
      std::vector<std::string> left = Leftovers();
      if (made && kind.picture && *kind.picture) {
        // The client's own picture is kept as well: in the cache, or beside Client when its
        // name was one of the user's.
        const bool in_cache = ziptest::ReadBytes(client / "PicCache" / kind.picture) == "the client's";
        const bool beside =
            ziptest::ReadBytes(folder / "PicCache.kept" / kind.picture) == "the client's";
        EXPECT_TRUE(in_cache || beside) << "the client's picture was lost";
        std::erase(left, "PicCache.kept");
      }
      EXPECT_TRUE(left.empty()) << left[0];
      // And a further run completes the install.
      InstallPackage(request, {});
      EXPECT_TRUE(HasNewClient());
      EXPECT_TRUE(CacheKept());
      ASSERT_LT(at, 50);
    }
  }
}

// Every operation from one on fails (a disk gone bad, a folder held): the swap and then its
// roll-back fail. While that lasts, each run stops at the recovery and touches nothing; once
// it has passed, the next install settles it and installs, the pictures whole.
TEST_P(SwapSteps, AFailedRollBackStopsLaterInstallsUntilItCanBeFinished) {
  auto snapshot = [&] {
    std::vector<std::string> tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
      tree.push_back(U8(it->path()) + (it->is_regular_file() ? "=" + ziptest::ReadBytes(it->path()) : ""));
    std::sort(tree.begin(), tree.end());
    return tree;
  };
  for (int at = 1;; ++at) {
    SCOPED_TRACE("every operation fails from " + std::to_string(at));
    Fresh();
    FaultyOps ops(at, FaultyOps::Mode::FailFrom, Exchange());
    try {
      InstallPackageWith(request, {}, ops);
    } catch (const InstallFileError&) {
    }
    if (ops.Calls() < at) break;
    const std::vector<std::string> before = snapshot();
    const bool journal = fs::exists(folder / "Client.qvswap");
    FaultyOps still(1, FaultyOps::Mode::FailFrom, Exchange());
    bool stopped = false;
    try {
      InstallPackageWith(request, {}, still);
    } catch (const InstallFileError&) {
      stopped = true;
    }
    if (journal || !Leftovers().empty()) {
      EXPECT_TRUE(stopped) << "an install went on over what an earlier run could not settle";
      EXPECT_EQ(snapshot(), before) << "a run touched the folder while it could not settle it";
    }
    InstallPackage(request, {});
    EXPECT_TRUE(HasNewClient());
    EXPECT_TRUE(CacheKept());
    EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
    ASSERT_LT(at, 50);
  }
}

// Nothing the old client had goes before the new one is on the disk and in place.
TEST_P(SwapSteps, TheStagedClientIsOnTheDiskBeforeTheJournalAndTheOldOneGoesLast) {
  Fresh();
  FaultyOps ops(0, FaultyOps::Mode::Fail, Exchange());
  InstallPackageWith(request, {}, ops);
  const std::vector<std::string>& trace = ops.Trace();
  auto first = [&](const std::string& op) {
    return std::find(trace.begin(), trace.end(), op) - trace.begin();
  };
  const auto flush = first("flush Client.qvnew"), journal = first("write Client.qvswap");
  ASSERT_LT(flush, static_cast<std::ptrdiff_t>(trace.size())) << "the staged client was never flushed";
  EXPECT_LT(first("write .qvinstall"), flush) << "the record was written after the flush";
  EXPECT_LT(flush, journal) << "the journal came before the staged client was on the disk";
  ptrdiff_t last_move = 0, removal = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].starts_with("rename ") || trace[i].starts_with("exchange ")) last_move = i;
    if (trace[i] == "remove Client.qvnew" || trace[i] == "remove Client.qvold") removal = i;
  }
  EXPECT_GT(removal, last_move) << "the old client went before the new one was in place";
  EXPECT_EQ(trace.back(), "delete Client.qvswap");
  EXPECT_TRUE(HasNewClient());
}

#ifdef _WIN32
const bool kWays[] = {false};  // no exchange here
#else
const bool kWays[] = {true, false};
#endif
INSTANTIATE_TEST_SUITE_P(Ways, SwapSteps, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Exchange" : "TwoRenames");
                         });

// ---- what an earlier run left --------------------------------------------------------------

// A tree with a file held in it, as another program holds one on Windows: nothing in it can be
// removed, wherever it is moved; with `movable` false it cannot move either.
class HeldTree : public InstallFileOps {
 public:
  HeldTree(std::string name, bool movable) : held_(std::move(name)), movable_(movable) {}
  bool RemoveTree(const std::string& path) override {
    return !Held(path) && InstallFileOps::RemoveTree(path);
  }
  void Rename(const std::string& from, const std::string& to) override {
    if (Held(from) && !movable_) throw InstallFileError("held");
    InstallFileOps::Rename(from, to);
    if (ExtractFileName(from) == held_) held_ = ExtractFileName(to);
  }

 private:
  bool Held(const std::string& path) const {
    return path.find(std::string(1, kPathDelim) + held_) != std::string::npos;
  }
  std::string held_;
  bool movable_;
};

// A record as this installer writes it, for a client made by hand.
void WriteRecord(const fs::path& client_folder, const std::string& id) {
  WriteText(client_folder / ".qvinstall",
            "qvinstall 1\nversion 2\nid " + id + "\nentry " + kProgram + "\n");
}

// An install's state once the user's cache has moved into the staging folder: a new client
// staged under `id`, the journal written. Returns the staging folder.
fs::path MidSwap(Install& t, const std::string& id) {
  t.OldClient();
  const fs::path staging = t.folder / "Client.qvnew";
  WriteText(staging / kProgram, "new client");
  WriteRecord(staging, id);
  fs::rename(t.client / "PicCache", staging / "PicCache");
  WriteText(t.folder / "Client.qvswap", "qvswap 1\nid " + id + "\nkeep PicCache\nend\n");
  return staging;
}

struct LeftCase {
  const char* fault;
  std::function<void(Install&)> arrange;
  bool new_client;                  // the new client is in Client afterwards, else the old one
  std::vector<std::string> pictures;  // below Client/PicCache, each "name=content"
};

class LeftByAnEarlierRun : public Install, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftByAnEarlierRun, IsPutRightAndEveryPictureKept) {
  GetParam().arrange(*this);
  const RecoveryReport report = RecoverInterruptedInstall(U8(folder));
  EXPECT_FALSE(report.done.empty()) << "the recovery says it did nothing";
  if (GetParam().new_client) {
    EXPECT_EQ(ziptest::ReadBytes(client / kProgram), "new client");
  } else {
    EXPECT_TRUE(HasOldClient());
  }
  for (const std::string& picture : GetParam().pictures) {
    const size_t eq = picture.find('=');
    EXPECT_EQ(ziptest::ReadBytes(client / "PicCache" / picture.substr(0, eq)), picture.substr(eq + 1))
        << picture;
  }
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  // And an install goes on from there.
  InstallPackage(request, {});
  EXPECT_TRUE(HasNewClient());
  EXPECT_TRUE(CacheKept());
}

INSTANTIATE_TEST_SUITE_P(
    States, LeftByAnEarlierRun,
    ::testing::Values(
        LeftCase{"old client deleted when Client is missing",
                 [](Install& t) {
                   t.OldClient();
                   fs::rename(t.client, t.folder / "Client.qvold");
                 },
                 false,
                 {"2024/a.jpg=picture"}},
        LeftCase{"old client deleted when the client made Client anew with its cache",
                 [](Install& t) {
                   t.OldClient();
                   fs::rename(t.client, t.folder / "Client.qvold");
                   WriteText(t.client / "PicCache" / "new.jpg", "the client's");
                 },
                 false,
                 {"2024/a.jpg=picture", "new.jpg=the client's"}},
        LeftCase{"cache deleted with the staging folder when the client made an empty one",
                 [](Install& t) {
                   MidSwap(t, "id1");
                   fs::create_directories(t.client / "PicCache");
                 },
                 false,
                 {"2024/a.jpg=picture"}},
        LeftCase{"the client's new pictures deleted with the old client after the swap",
                 [](Install& t) {
                   const fs::path staging = MidSwap(t, "id2");
                   WriteText(t.client / "PicCache" / "2025" / "b.jpg", "the client's");
                   fs::rename(t.client, t.folder / "Client.qvold");
                   fs::rename(staging, t.client);
                 },
                 true,
                 {"2024/a.jpg=picture", "2025/b.jpg=the client's"}},
        LeftCase{"a staging folder left by a kill used for the next install",
                 [](Install& t) {
                   t.OldClient();
                   WriteText(t.folder / "Client.qvnew" / "stale.dll", "two versions back");
                 },
                 false,
                 {"2024/a.jpg=picture"}}),
    test::FaultName());

// After a swap the old client still holds a cache the client made meanwhile, and it cannot
// move (a picture held open): the install stops before it makes or writes anything, the
// journal stays, and once the picture is free the next install puts it into Client.
TEST_F(Install, AnInstallStopsUntouchedWhileARecoveryCannotFinish) {
  const fs::path staging = MidSwap(*this, "id3"), old = folder / "Client.qvold";
  WriteText(client / "PicCache" / "held.jpg", "the client's");
  fs::rename(client, old);
  fs::rename(staging, client);
  const std::string journal = ziptest::ReadBytes(folder / "Client.qvswap");
  HeldTree ops("Client.qvold", false);
  try {
    InstallPackageWith(request, {}, ops);
    ADD_FAILURE() << "the install went on while the recovery could not finish";
  } catch (const InstallFileError& e) {
    EXPECT_NE(e.Message().find("安装已停止"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(fs::exists(staging)) << "a staging folder was made";
  EXPECT_EQ(ziptest::ReadBytes(folder / "Client.qvswap"), journal);
  EXPECT_EQ(ziptest::ReadBytes(old / "PicCache" / "held.jpg"), "the client's");
  InstallPackage(request, {});
  EXPECT_TRUE(HasNewClient());
  EXPECT_TRUE(CacheKept());
  EXPECT_EQ(ziptest::ReadBytes(client / "PicCache" / "held.jpg"), "the client's");
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

// The removal fails for one tree as it does for a held file: the tree is moved aside, the
// install unpacks into a folder made new, and the next run removes what was moved aside.
TEST_F(Install, AStagingLeftoverThatCannotGoIsMovedAsideNotUnpackedInto) {
  OldClient();
  WriteText(folder / "Client.qvnew" / "stale.dll", "two versions back");
  HeldTree ops("Client.qvnew", true);
  InstallPackageWith(request, {}, ops);
  EXPECT_TRUE(HasNewClient()) << "a file of the leftover reached the new client";
  std::vector<std::string> left = Leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("Client.qvgone.")) << left[0];
  RecoverInterruptedInstall(U8(folder));
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

TEST_F(Install, ALeftoverThatCanNeitherGoNorMoveStopsTheInstallUntouched) {
  OldClient();
  WriteText(folder / "Client.qvold" / "held.dll", "held");
  HeldTree ops("Client.qvold", false);
  try {
    InstallPackageWith(request, {}, ops);
    ADD_FAILURE() << "installed beside a leftover it could not remove";
  } catch (const InstallFileError& e) {
    EXPECT_NE(e.Message().find("Client.qvold"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(HasOldClient());
  EXPECT_TRUE(CacheKept());
  EXPECT_FALSE(fs::exists(folder / "Client.qvnew"));
  // Once it can go, the install goes on.
  InstallPackage(request, {});
  EXPECT_TRUE(HasNewClient());
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

// A cache moved to another disk: the link moves across as itself, its pictures untouched.
TEST_F(Install, APictureCacheThatIsALinkMovesAcrossAsTheLink) {
  WriteText(client / kProgram, "old client");
  WriteText(client / "stale.dll", "old");
  WriteText(dir.path() / "elsewhere" / "a.jpg", "picture");
  if (!test::MakeLink(client / "PicCache", dir.path() / "elsewhere", true))
    GTEST_SKIP() << "this system makes no links here";
  if (test::UnderWine()) {
    // Wine would move the host link's target, not the link: the install stops untouched.
    EXPECT_THROW(InstallPackage(request, {}), InstallFileError);
    EXPECT_EQ(ziptest::ReadBytes(client / kProgram), "old client");
    EXPECT_EQ(EntryKindAt(U8(client / "PicCache")), EntryKind::Link);
    EXPECT_EQ(ziptest::ReadBytes(dir.path() / "elsewhere" / "a.jpg"), "picture");
    EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
    test::RemoveHostLinks();
    return;
  }
  InstallPackage(request, {});
  EXPECT_TRUE(HasNewClient());
  EXPECT_EQ(EntryKindAt(U8(client / "PicCache")), EntryKind::Link) << "the link did not move across";
  EXPECT_EQ(ziptest::ReadBytes(client / "PicCache" / "a.jpg"), "picture");
  EXPECT_EQ(ziptest::ReadBytes(dir.path() / "elsewhere" / "a.jpg"), "picture");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "packaged.jpg"))
      << "the package's cache was written through the link";
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  test::RemoveHostLinks();
}

// Files of the old client that the old rule spared: each must go, install after install.
struct AttributeCase {
  const char* fault;
  std::function<void(const fs::path& file)> mark;
};

class OldClientFiles : public Install, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(OldClientFiles, GoWithTheOldClientTwiceInARow) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("install " + std::to_string(round));
    fs::remove_all(client / "stale.dll");
    WriteText(client / kProgram, "old client");
    WriteText(client / "stale.dll", "old");
    WriteText(client / "lib" / "old.so", "old");
    WriteText(client / "PicCache" / "2024" / "a.jpg", "picture");
    GetParam().mark(client / "stale.dll");
    GetParam().mark(client / "lib");
    InstallPackage(request, {});
    EXPECT_TRUE(HasNewClient()) << "a file of an older client is in the new one";
    EXPECT_FALSE(fs::exists(client / "lib"));
    EXPECT_TRUE(CacheKept());
    EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  }
}

#ifdef _WIN32
void AddAttributes(const fs::path& path, DWORD attributes) {
  SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | attributes);
}
#endif

void MarkReadOnly(const fs::path& path) {
#ifdef _WIN32
  AddAttributes(path, FILE_ATTRIBUTE_READONLY);
#else
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#endif
}

void MarkHiddenSystem([[maybe_unused]] const fs::path& path) {
#ifdef _WIN32
  AddAttributes(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#endif
}

// NTFS compression where the volume has it; else the not-indexed attribute, which the old
// rule spared as well.
void MarkCompressed([[maybe_unused]] const fs::path& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  USHORT format = COMPRESSION_FORMAT_DEFAULT;
  DWORD n = 0;
  const bool done = h != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0,
                                    &n, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!done) AddAttributes(path, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, OldClientFiles,
    ::testing::Values(AttributeCase{"read only file and folder spared", MarkReadOnly},
                      AttributeCase{"hidden system file spared", MarkHiddenSystem},
                      AttributeCase{"compressed or not indexed file spared", MarkCompressed}),
    test::FaultName());

TEST_F(Install, ATornJournalMeansNothingMovedYet) {
  OldClient();
  fs::create_directories(folder / "Client.qvnew" / "half");
  WriteText(folder / "Client.qvswap", "qvswap 1\nid ab");
  RecoverInterruptedInstall(U8(folder));
  EXPECT_TRUE(HasOldClient());
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

#ifdef _WIN32
TEST_F(Install, AClientFileHeldOpenStopsTheInstallBeforeAnythingMoves) {
  OldClient();
  // Another process's handle as a running client holds it: shared for reading only.
  HANDLE held = CreateFileW((client / "stale.dll").wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    InstallPackage(request, {});
    ADD_FAILURE() << "installed over a file in use";
  } catch (const ClientInUseError& e) {
    EXPECT_NE(e.Message().find("stale.dll"), std::string::npos) << e.Message();
  }
  CloseHandle(held);
  EXPECT_TRUE(HasOldClient());
  EXPECT_TRUE(CacheKept());
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  // Once it is let go, Install works again.
  InstallPackage(request, {});
  EXPECT_TRUE(HasNewClient());
}
#endif

// ---- the package's check: read once, stopped on request, linear in its entries ------------

// The system's operations, with the package's reads counted.
class CountingOps : public InstallFileOps {
 public:
  explicit CountingOps(uint64_t directory_offset) : directory_offset_(directory_offset) {}
  std::unique_ptr<ZipSource> OpenPackage(const std::string& path) override {
    return std::make_unique<Counted>(InstallFileOps::OpenPackage(path), *this);
  }
  // Reads that began where the central directory does: one for each reading of it.
  std::atomic<int> directory_reads{0};
  std::function<void()> on_directory_read;

 private:
  struct Counted : ZipSource {
    Counted(std::unique_ptr<ZipSource> file, CountingOps& ops) : file(std::move(file)), ops(ops) {}
    uint64_t Size() const override { return file->Size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) override {
      if (offset == ops.directory_offset_) {
        ++ops.directory_reads;
        if (ops.on_directory_read) ops.on_directory_read();
      }
      file->ReadAt(offset, buffer, count);
    }
    std::unique_ptr<ZipSource> file;
    CountingOps& ops;
  };
  uint64_t directory_offset_;
};

TEST_F(Install, ThePackagesDirectoryIsReadOnceForTheCheckTheRecordAndTheUnpack) {
  OldClient();
  CountingOps ops(ziptest::DirectoryOffset(package));
  InstallPackageWith(request, {}, ops);
  EXPECT_EQ(ops.directory_reads, 1);
  EXPECT_TRUE(HasNewClient());
}

struct CheckStopCase {
  const char* fault;
  bool from_the_start;  // else once the package's directory is being read
};

class CheckStopped : public Install, public ::testing::WithParamInterface<CheckStopCase> {};

TEST_P(CheckStopped, EndsTheInstallBeforeAnythingMoves) {
  OldClient();
  CountingOps ops(ziptest::DirectoryOffset(package));
  bool stopping = GetParam().from_the_start;
  ops.on_directory_read = [&] { stopping = true; };
  std::vector<InstallStep> steps;
  InstallObserver observer;
  observer.on_step = [&](InstallStep s) { steps.push_back(s); };
  observer.stop_requested = [&] { return stopping; };
  EXPECT_THROW(InstallPackageWith(request, observer, ops), InstallStopped);
  EXPECT_EQ(steps, std::vector<InstallStep>{InstallStep::CheckPackage});
  EXPECT_EQ(ops.directory_reads, GetParam().from_the_start ? 0 : 1)
      << "the stop was asked only after the check";
  EXPECT_TRUE(HasOldClient());
  EXPECT_TRUE(CacheKept());
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckStopped,
    ::testing::Values(CheckStopCase{"the digest runs on after a stop", true},
                      CheckStopCase{"the directory's checks run on after a stop", false}),
    test::FaultName());

// Tens of thousands of entries, two of them one file where the system folds names: the record
// lists each file and folder once as the system names it, the user's pictures never.
TEST(OwnershipRecord, ListsEachFileOnceAmongTensOfThousands) {
  std::vector<ziptest::BuiltEntry> entries{{kProgram, "new client"}, {"Data/A.txt", "first"}};
  char name[64];
  for (int i = 0; i < 60000; ++i) {
    std::snprintf(name, sizeof name, "res/f%04d/e%05d", i / 100, i);
    entries.push_back({name, "x"});
  }
  entries.push_back({"data/a.txt", "second"});
  entries.push_back({"piccache/p.jpg", "packaged"});
  const std::string archive = ziptest::BuildZip(entries);
  MemoryZipSource source(archive.data(), archive.size());
  const std::vector<std::string> listed = RecordEntries(CheckedZip(source));
  // The program, Data and its file, res, its 600 folders and their files; data/a.txt and its
  // folder are other files where names are not folded.
  const size_t unfolded = kWindows ? 0 : 2;
  EXPECT_EQ(listed.size(), 1 + 2 + 1 + 600 + 60000 + unfolded);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Data/A.txt"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "data/a.txt"), kWindows ? 0 : 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "res/f0599/e59999"), 1);
  for (const std::string& entry : listed) ASSERT_NE(entry.rfind("piccache", 0), 0u) << entry;
}

// ---- the in-use check ----------------------------------------------------------------------

// More pictures than any cap on the files asked about: the program comes first all the same,
// and no file is left out.
TEST(InUseCheck, AsksAboutTheProgramFirstAndThePicturesLastLeavingNoneOut) {
  test::TempDir dir;
  const fs::path client = dir.path() / "Client";
  constexpr int kPictures = 4100;
  for (int i = 0; i < kPictures; ++i) {
    const fs::path folder = client / "PicCache" / std::to_string(i % 2);
    if (i < 2) fs::create_directories(folder);
    std::ofstream(folder / (std::to_string(i) + ".jpg"));
  }
  WriteText(client / kProgram, "exe");
  WriteText(client / "bin" / "a.dll", "dll");
  WriteText(client / "zz.dat", "data");
  const std::vector<std::string> files = ClientFilesForInUseCheck(U8(client));
  ASSERT_EQ(files.size(), kPictures + 3u) << "files left out";
  // The top level's files first, in the order the system lists them.
  const auto program = std::find(files.begin(), files.end(), U8(client / kProgram));
  EXPECT_LT(program - files.begin(), 2) << "the program is not among the first asked about";
  const std::string pictures = U8(client / "PicCache");
  const auto first_picture = std::find_if(
      files.begin(), files.end(), [&](const std::string& f) { return f.rfind(pictures, 0) == 0; });
  EXPECT_EQ(first_picture - files.begin(), 3) << "a picture came before a file of the program";
}


// ---- the package ---------------------------------------------------------------------------

TEST_F(Install, ThePackageIsReadThroughOneOpenFile) {
  OldClient();
  InstallObserver observer;
  bool renamed = false, deleted = false;
  observer.on_step = [&](InstallStep s) {
    if (s != InstallStep::Unpack) return;
    // Another attempt at the package between its checks and its unpacking.
    const std::string path = request.package_path;
    renamed = MoveFileTo(path, path + ".other");
    if (renamed) {
      WriteText(folder / "Client.zip.tmp",
                ziptest::BuildZip({{kProgram, "swapped in"}}));
    } else {
      deleted = DeleteFileAt(path);
    }
  };
  InstallPackage(request, observer);
#ifdef _WIN32
  EXPECT_FALSE(renamed) << "the package could be renamed while in use";
  EXPECT_FALSE(deleted) << "the package could be deleted while in use";
#endif
  (void)deleted;
  // Whatever the name holds now, what was checked is what was unpacked.
  EXPECT_TRUE(HasNewClient());
}

}  // namespace
}  // namespace qv
