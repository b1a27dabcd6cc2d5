#include "platform/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/exceptions.h"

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
  const auto uiId = std::this_thread::get_id();
  std::atomic<bool> workerDone{false};
  std::thread::id ranOn;
  bool sawUi = false;
  std::thread worker([&] {
    Synchronize([&] {
      ranOn = std::this_thread::get_id();
      sawUi = IsUiThread();
    });
    workerDone = true;  // only after the UI thread ran it
  });
  ASSERT_TRUE(loop.RunUntil([&] { return workerDone.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, uiId);
  EXPECT_TRUE(sawUi);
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

TEST(DispatcherWithoutLoop, RunsInline) {
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qv
