// The install core: ownership, the kept folder, the swap with a failure or an abrupt end at
// each of its file operations and the recovery after it, the package opened once.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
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

  void OldClient() {
    WriteText(client / kProgram, "old client");
    WriteText(client / "stale.dll", "old");
    WriteText(client / "PicCache" / "2024" / "a.jpg", "picture");
  }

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

// The system's operations, with the n-th one failing or ending everything.
class FaultyOps : public InstallFileOps {
 public:
  enum class Mode { Fail, Kill };
  FaultyOps(int at, Mode mode, bool exchange) : at_(at), mode_(mode), exchange_(exchange) {}
  int Calls() const { return calls_; }

  void Rename(const std::string& from, const std::string& to) override {
    Hit();
    InstallFileOps::Rename(from, to);
  }
  bool Exchange(const std::string& a, const std::string& b) override {
    if (!exchange_) return false;
    Hit();
    return InstallFileOps::Exchange(a, b);
  }
  void RemoveTree(const std::string& path) noexcept override {
    // Tidying never fails the install; a kill may come before it, though.
    if (mode_ == Mode::Kill && ++calls_ == at_) throw_kill_ = true;
    if (!throw_kill_) InstallFileOps::RemoveTree(path);
  }
  void WriteDurably(const std::string& path, const std::string& text) override {
    Hit();
    InstallFileOps::WriteDurably(path, text);
  }
  void RemoveFile(const std::string& path) override {
    Hit();
    InstallFileOps::RemoveFile(path);
  }
  bool KilledYet() const { return throw_kill_; }

 private:
  void Hit() {
    if (throw_kill_) throw Killed{};
    if (++calls_ != at_) return;
    if (mode_ == Mode::Kill) {
      throw_kill_ = true;
      throw Killed{};
    }
    throw InstallFileError("injected failure");
  }
  int at_;
  Mode mode_;
  bool exchange_;
  int calls_ = 0;
  bool throw_kill_ = false;
};

class SwapSteps : public Install, public ::testing::WithParamInterface<bool> {
 protected:
  bool Exchange() const { return GetParam(); }
};

TEST_P(SwapSteps, AFailureAtAnyStepLeavesTheOldClientWhole) {
  for (int at = 1;; ++at) {
    SCOPED_TRACE("failure at operation " + std::to_string(at));
    fs::remove_all(client);
    OldClient();
    FaultyOps ops(at, FaultyOps::Mode::Fail, Exchange());
    bool failed = false;
    try {
      InstallPackageWith(request, {}, ops);
    } catch (const InstallFileError&) {
      failed = true;
    }
    EXPECT_TRUE(CacheKept());
    if (!failed) {
      // Past the last operation: the install went through.
      EXPECT_TRUE(HasNewClient());
      EXPECT_GT(at, 3);
      break;
    }
    EXPECT_TRUE(HasOldClient());
    RecoverInterruptedInstall(U8(folder));
    EXPECT_TRUE(HasOldClient());
    EXPECT_TRUE(CacheKept());
    EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
    ASSERT_LT(at, 50);
  }
}

TEST_P(SwapSteps, AnEndAtAnyStepIsPutRightByTheNextRun) {
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at operation " + std::to_string(at));
    fs::remove_all(client);
    for (const char* name : {"Client.qvnew", "Client.qvold", "Client.qvswap"})
      fs::remove_all(folder / name);
    OldClient();
    FaultyOps ops(at, FaultyOps::Mode::Kill, Exchange());
    bool killed = false;
    try {
      InstallPackageWith(request, {}, ops);
    } catch (const Killed&) {
      killed = true;
    }
    killed = killed || ops.KilledYet();
    // The start-up of the next run.
    RecoverInterruptedInstall(U8(folder));
    EXPECT_TRUE(HasOldClient() || HasNewClient());
    EXPECT_TRUE(CacheKept());
    EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
    if (!killed) break;
    // And a further run completes the install.
    InstallPackage(request, {});
    EXPECT_TRUE(HasNewClient());
    EXPECT_TRUE(CacheKept());
    ASSERT_LT(at, 50);
  }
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
