/*
 * Runs TaskThread workers against a hand-driven UI loop and checks where their outcome lands. The
 * fixture installs the loop and hands out a finished and an error hook that record each call in
 * its fields. A typical test creates a worker, calls Drain() to run the loop until the live-thread
 * registry is empty, and only then reads those fields. Tests that delete a thread or wait for it
 * directly skip Drain(), because the deletion or the wait must itself run the pending hooks.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../common/case_name.h"

namespace qv {
namespace {

struct Foreign {};  // a thrown type outside the project's family

class TaskThreadTest : public ::testing::Test {
 protected:
  ManualUiLoop loop;
  std::thread::id ui = std::this_thread::get_id();
  int finished_calls = 0, error_calls = 0;
  // Starts as the value a failed run reports too, so a test expecting false must also check
  // finished_calls.
  bool finished_with = false;
  std::string error_message, error_type;
  // Stays true when no hook runs, so it proves something only beside a call count.
  bool reported_on_ui = true;
  std::atomic<bool> reported{false};

  void SetUp() override { SetUiLoop(&loop); }
  // Uninstalls the loop while the fixture, which owns it, still exists.
  void TearDown() override { SetUiLoop(nullptr); }

  TaskThread<bool>::ResultHandler Finished() {
    return [this](bool r) {
      // Sticky: one call off the UI thread leaves it false, whatever later calls do.
      reported_on_ui = reported_on_ui && std::this_thread::get_id() == ui;
      ++finished_calls;
      finished_with = r;
      reported = true;
    };
  }
  TaskThread<bool>::ErrorHandler Error() {
    return [this](const Exception& e) {
      reported_on_ui = reported_on_ui && std::this_thread::get_id() == ui;
      ++error_calls;
      error_message = e.Message();
      // Taken through the base reference, typeid gives the thrown object's own type, which shows
      // whether it arrived sliced or wrapped.
      error_type = typeid(e).name();
      reported = true;
    };
  }
  // Runs the UI loop until the self-freeing thread has unlisted itself.
  void Drain() {
    ASSERT_TRUE(loop.RunUntil([] { return LiveThreadRegistry().empty(); }));
  }
};

TEST_F(TaskThreadTest, ResultGoesToFinishedOnUiThread) {
  // The last two arguments are start suspended and free itself. With false, true the worker starts
  // at once and the returned pointer needs no delete.
  TaskThread<bool>::Create([] { return true; }, Finished(), Error(), false, true);
  Drain();
  EXPECT_EQ(finished_calls, 1);
  EXPECT_TRUE(finished_with);
  EXPECT_EQ(error_calls, 0);
  EXPECT_TRUE(reported_on_ui);
}

TEST_F(TaskThreadTest, ProjectExceptionGoesToErrorAsIs) {
  // The return type is spelled out because a lambda that only throws would deduce void and not fit
  // a procedure returning bool.
  TaskThread<bool>::Create([]() -> bool { throw HttpClientError("boom"); },
                                 Finished(), Error(), false, true);
  Drain();
  EXPECT_EQ(error_calls, 1);
  EXPECT_EQ(error_message, "boom");
  EXPECT_EQ(error_type, typeid(HttpClientError).name()) << "the very object, not a copy";
  EXPECT_EQ(finished_calls, 0);
  EXPECT_TRUE(reported_on_ui);
}

// One row per thrown type. FaultName builds the test's name from fault, so "a plain int" becomes
// a_plain_int; message is the exact text expected.
struct ForeignCase {
  const char* fault;
  std::function<bool()> work;
  const char* message;
};

class ForeignThrowTest : public TaskThreadTest,
                         public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignThrowTest, WrappedWithTypeName) {
  TaskThread<bool>::Create(GetParam().work, Finished(), Error(), false, true);
  Drain();
  EXPECT_EQ(error_calls, 1);
  // The text is the type's name, not what(): runtime_error("x") must arrive as
  // "std::runtime_error".
  EXPECT_EQ(error_message, GetParam().message) << GetParam().fault;
  EXPECT_EQ(error_type, typeid(TaskThreadError).name());
}

INSTANTIATE_TEST_SUITE_P(
    Types, ForeignThrowTest,
    ::testing::Values(ForeignCase{"a class of our own outside the family",
                                  []() -> bool { throw qv::Foreign(); },
                                  "qv::(anonymous namespace)::Foreign"},
                      ForeignCase{"a standard exception is outside the family too",
                                  []() -> bool { throw std::runtime_error("x"); },
                                  "std::runtime_error"},
                      ForeignCase{"a plain int", []() -> bool { throw 42; }, "int"}),
    test::FaultName());

TEST_F(TaskThreadTest, FailureWithoutErrorProcReportsFalse) {
  TaskThread<bool>::Create([]() -> bool { throw Exception("lost"); }, Finished(), nullptr,
                                 false, true);
  Drain();
  EXPECT_EQ(finished_calls, 1);
  EXPECT_FALSE(finished_with);
}

TEST_F(TaskThreadTest, NoProceduresStillUnlists) {
  std::atomic<bool> ran{false};
  TaskThread<bool>::Create(
      [&] {
        ran = true;
        return true;
      },
      nullptr, nullptr, false, true);
  Drain();
  EXPECT_TRUE(ran);
}

TEST_F(TaskThreadTest, FinishedProcThatRaisesStillUnlistsAndIsReported) {
  // Hides the fixture's flag of the same name; the handler below fills this string.
  std::string reported;
  std::atomic<bool> seen{false};
  SetEscapedFailureHandler([&](const std::string& m) {
    reported = m;
    // Set after the string, so whoever sees true also sees the finished text.
    seen = true;
  });
  TaskThread<bool>::Create([] { return true; }, [](bool) { throw Exception("in the hook"); },
                                 Error(), false, true);
  Drain();
  ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  // The handler refers to this test's locals, so it is removed before they go.
  SetEscapedFailureHandler(nullptr);
  EXPECT_EQ(error_calls, 0);
  EXPECT_TRUE(seen) << "the failure of the finished procedure was dropped unseen";
  EXPECT_EQ(reported, "in the hook");
}

TEST_F(TaskThreadTest, RegistryHoldsExactlyOneWhileRunning) {
  std::atomic<bool> release{false};
  auto* t = TaskThread<bool>::Create(
      [&] {
        while (!release) std::this_thread::yield();
        return true;
      },
      Finished(), Error(), false, true);
  ASSERT_EQ(LiveThreadRegistry().size(), 1u);
  // The address is compared while release still holds the worker back; once let go, the thread
  // frees itself.
  EXPECT_EQ(LiveThreadRegistry()[0], t);
  release = true;
  Drain();
  EXPECT_EQ(finished_calls, 1);
}

// An owner deleting its thread on the UI thread while the worker waits in Synchronize: the
// join must keep running hand-offs, and the closures must live until the worker is done.
TEST_F(TaskThreadTest, DeletingARunningThreadOnTheUiThreadNeitherHangsNorFreesItsClosures) {
  std::atomic<bool> in_work{false};
  auto text = std::make_shared<std::string>("captured");
  std::string seen;
  auto* thread = TaskThread<bool>::Create(
      [&in_work, text, &seen] {
        // Set before the sleep, so the delete below normally begins before the worker reaches
        // Synchronize.
        in_work = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Synchronize([] {});
        seen = *text;  // the closure's own copy, after the hand-off
        return true;
      },
      Finished(), Error(), false, false);
  while (!in_work) std::this_thread::yield();
  // Drops the test's own reference, leaving the string alive only through the closure.
  text.reset();
  delete thread;  // on the UI thread, worker still running
  EXPECT_EQ(seen, "captured");
  // No Drain() ran, so the hook must have been called from within the delete.
  EXPECT_EQ(finished_calls, 1);
  EXPECT_TRUE(LiveThreadRegistry().empty());
}

TEST_F(TaskThreadTest, WaitForTaskThreadsGivesUpOnAStuckWorker) {
  std::atomic<bool> release{false};
  TaskThread<bool>::Create(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
      },
      Finished(), Error(), false, true);
  EXPECT_FALSE(WaitForTaskThreads(std::chrono::milliseconds(50)));
  release = true;
  EXPECT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  EXPECT_EQ(finished_calls, 1) << "the hook waiting on the UI thread was not run while waiting";
}

TEST_F(TaskThreadTest, SuspendedThreadWaitsForStart) {
  std::atomic<bool> ran{false};
  auto* t = new TaskThread<bool>(
      [&] {
        ran = true;
        return true;
      },
      Finished(), Error(), true, false);
  EXPECT_TRUE(t->StartSuspended());
  // Gives the loop a turn, so a worker started too early has a chance to show.
  loop.RunPending();
  EXPECT_FALSE(ran);
  t->Start();
  ASSERT_TRUE(loop.RunUntil([&] { return reported.load(); }));
  // The flag is set inside the hook, while the worker may still be finishing; joining comes before
  // the registry check and the delete.
  t->WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(LiveThreadRegistry().empty());
  delete t;  // not self-freeing: the owner frees it
}

}  // namespace
}  // namespace qv
