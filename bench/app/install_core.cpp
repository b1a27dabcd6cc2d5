// install_core PACKAGE SHA256 FOLDER [PROGRAM]: the install core alone, no window: the same
// InstallPackage that the window and --silent run (digest, checks, unpack, record, swap). On
// stderr the time of each step and of the writes that wait for the disk; scale.sh takes the
// whole process's time.
// install_core --uninstall FOLDER: the uninstaller's removal of that client, planned from its
// record and carried out, PicCache kept.
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "install/client_install.h"
#include "install/install_file_ops.h"
#include "install/uninstall.h"
#include "os/file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The system's operations, timing those that wait for the disk (a rename or an exchange
// takes microseconds; what it costs beyond that is its flush), the staged tree's flush first.
class TimedOps : public qv::InstallFileOps {
 public:
  void WriteDurably(const std::string& path, const std::string& text) override {
    Timed([&] { qv::InstallFileOps::WriteDurably(path, text); });
  }
  void Rename(const std::string& from, const std::string& to) override {
    Timed([&] { qv::InstallFileOps::Rename(from, to); });
  }
  bool Exchange(const std::string& a, const std::string& b) override {
    bool done = false;
    Timed([&] { done = qv::InstallFileOps::Exchange(a, b); });
    return done;
  }
  void FlushTree(const std::string& folder) override {
    Timed([&] { qv::InstallFileOps::FlushTree(folder); });
  }
  Clock::duration flushing{};

 private:
  template <typename Op>
  void Timed(Op op) {
    const Clock::time_point start = Clock::now();
    struct Add {
      Clock::duration& total;
      Clock::time_point start;
      ~Add() { total += Clock::now() - start; }
    } add{flushing, start};
    op();
  }
};

}  // namespace

int Uninstall(const std::string& folder) {
  const std::string client = qv::JoinPath(folder, "Client");
  const std::optional<qv::OwnershipRecord> record = qv::ReadOwnershipRecord(client);
  if (!record) {
    std::fprintf(stderr, "no record in %s\n", client.c_str());
    return 1;
  }
  qv::RemovalInput in;
  in.install_folder = folder;
  in.delimiter = qv::kPathDelim;
  in.owned = record->entries;
  in.owned.push_back(qv::kOwnershipRecordName);
  const Clock::time_point start = Clock::now();
  const std::vector<qv::RemovalAction> plan = qv::PlanRemoval(in, &qv::EntryKindAt);
  const Clock::time_point planned = Clock::now();
  const std::vector<std::string> failed = qv::CarryOutRemoval(plan);
  std::fprintf(stderr, "plan %.1f ms (%zu steps), removal %.1f ms\n", Ms(planned - start), plan.size(),
               Ms(Clock::now() - planned));
  return failed.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--uninstall") return Uninstall(argv[2]);
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: install_core PACKAGE SHA256 FOLDER [PROGRAM]\n");
    return 2;
  }
  qv::InstallRequest request;
  request.package_path = argv[1];
  request.expected_sha256 = argv[2];
  request.install_folder = argv[3];
  request.client_program = argc == 5 ? argv[4] : "qvClient";
  request.version = "bench";
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  const char* step_name = "recover";
  qv::InstallObserver observer;
  observer.on_step = [&](qv::InstallStep step) {
    const Clock::time_point now = Clock::now();
    std::fprintf(stderr, "%-13s %8.1f ms\n", step_name, Ms(now - last));
    last = now;
    static const char* const kNames[] = {"digest+check", "folder", "unpack", "swap", "done"};
    step_name = kNames[static_cast<int>(step)];
  };
  TimedOps ops;
  try {
    qv::InstallPackageWith(request, observer, ops);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "total         %8.1f ms\nflushes       %8.1f ms\n", Ms(Clock::now() - start),
               Ms(ops.flushing));
  return 0;
}
