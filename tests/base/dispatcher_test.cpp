#include "base/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "../common/case_name.h"
#include "base/exceptions.h"

namespace qv {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  ManualUiLoop loop;
  void SetUp() override { SetUiLoop(&loop); }
  void TearDown() override { SetUiLoop(nullptr); }
};

TEST_F(DispatcherTest, SynchronizeOnUiThreadRunsAtOnce) {
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran) << "no loop turn needed on the UI thread";
  EXPECT_EQ(loop.RunPending(), 0u);
}

TEST_F(DispatcherTest, SynchronizeFromWorkerRunsOnUiThreadAndWaits) {
  const auto ui_id = std::this_thread::get_id();
  std::atomic<bool> worker_done{false};
  std::thread::id ran_on;
  bool saw_ui = false;
  std::thread worker([&] {
    Synchronize([&] {
      ran_on = std::this_thread::get_id();
      saw_ui = IsUiThread();
    });
    worker_done = true;  // only after the UI thread ran it
  });
  ASSERT_TRUE(loop.RunUntil([&] { return worker_done.load(); }));
  worker.join();
  EXPECT_EQ(ran_on, ui_id);
  EXPECT_TRUE(saw_ui);
}

TEST_F(DispatcherTest, ExceptionComesBackToTheWorker) {
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      Synchronize([] { throw Exception("from the UI"); });
    } catch (const Exception& e) {
      caught = e.Message();
    }
    done = true;
  });
  ASSERT_TRUE(loop.RunUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(caught, "from the UI");
}

TEST_F(DispatcherTest, QueueRunsLaterInOrder) {
  std::string order;
  Queue([&] { order += 'a'; });
  Queue([&] { order += 'b'; });
  EXPECT_EQ(order, "");
  EXPECT_EQ(loop.RunPending(), 2u);
  EXPECT_EQ(order, "ab");
}

TEST_F(DispatcherTest, QueueAfterRunsOnTheUiThreadOnlyOnceItsTimeHasCome) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  std::string order;
  std::thread::id ran_on;
  QueueAfter(milliseconds(120), [&] {
    order += 'b';
    ran_on = std::this_thread::get_id();
  });
  QueueAfter(milliseconds(40), [&] { order += 'a'; });
  EXPECT_EQ(loop.RunPending(), 0u) << "ran before its time";
  ASSERT_TRUE(loop.RunUntil([&] { return order.size() == 2; }, seconds(10)));
  EXPECT_EQ(order, "ab");
  EXPECT_GE(steady_clock::now() - start, milliseconds(120));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(DispatcherEnding, TimedClosureIsDroppedOnceTheLoopHasEnded) {
  auto loop = std::make_unique<ManualUiLoop>();
  SetUiLoop(loop.get());
  std::atomic<bool> ran{false};
  QueueAfter(std::chrono::milliseconds(20), [&] { ran = true; });
  EndUiLoop(loop.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  loop->RunPending();
  EXPECT_FALSE(ran.load()) << "ran on the timer thread after the loop had gone";
  loop.reset();
  SetUiLoop(nullptr);
}

// After the program's loop has gone, a hand-off must not run on the asking thread: the
// window it would touch is gone or belongs to another thread.
enum class Asker { WorkerSynchronize, WorkerQueue, FormerUiThread };
struct EndedCase {
  const char* fault;
  Asker asker;
};

class HandOffAfterTheLoopEnded : public ::testing::TestWithParam<EndedCase> {};

TEST_P(HandOffAfterTheLoopEnded, FailsInsteadOfRunningInline) {
  { ManualUiLoop loop;
    SetUiLoop(&loop);
  }  // the loop ends
  bool ran = false, failed = false;
  auto ask = [&] {
    try {
      if (GetParam().asker == Asker::WorkerQueue)
        Queue([&] { ran = true; });
      else
        Synchronize([&] { ran = true; });
    } catch (const UiLoopEnded&) {
      failed = true;
    }
  };
  if (GetParam().asker == Asker::FormerUiThread) {
    ask();
  } else {
    std::thread worker(ask);
    worker.join();
  }
  SetUiLoop(nullptr);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(failed);
}

INSTANTIATE_TEST_SUITE_P(
    Askers, HandOffAfterTheLoopEnded,
    ::testing::Values(EndedCase{"synchronize ran inline on the worker", Asker::WorkerSynchronize},
                      EndedCase{"queued closure ran inline on the worker", Asker::WorkerQueue},
                      EndedCase{"synchronize ran after the loop on its thread",
                                Asker::FormerUiThread}),
    test::FaultName());

TEST(DispatcherEnding, DroppedClosureReleasesItsWaiter) {
  auto loop = std::make_unique<ManualUiLoop>();
  SetUiLoop(loop.get());
  std::atomic<bool> posted{false};
  std::string outcome;
  std::thread worker([&] {
    try {
      posted = true;
      Synchronize([&] { outcome = "ran"; });
    } catch (const UiLoopEnded&) {
      outcome = "released";
    }
  });
  // Let the worker post, then end the loop without running it.
  while (!posted) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loop.reset();
  worker.join();  // would hang if the dropped closure left its waiter waiting
  SetUiLoop(nullptr);
  EXPECT_EQ(outcome, "released");
}

TEST(DispatcherBarrier, EscapedFailureGoesToTheHandlerNotThroughTheCaller) {
  std::string seen;
  SetEscapedFailureHandler([&](const std::string& m) { seen = m; });
  RunGuarded([] { throw Exception("from a handler"); });
  EXPECT_EQ(RunGuarded([]() -> int { throw std::runtime_error("plain"); }, 7), 7);
  SetEscapedFailureHandler(nullptr);
  EXPECT_EQ(seen, "plain");
  RunGuarded([] { throw 42; });  // no handler, foreign type: still contained
}

TEST(DispatcherWithoutLoop, RunsInline) {
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qv
