// The window system's loop as the UI loop behind Synchronize and Queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "ui/ui_toolkit.h"

namespace qv {
namespace {

// A toolkit's end ends hand-offs for good; the next test starts as a program without a UI.
struct ForgetEndedLoop : ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { SetUiLoop(nullptr); }
};

std::unique_ptr<UiToolkit> OpenOrSkip() {
  static bool listening = false;
  if (!listening) {
    listening = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetEndedLoop);
  }
  try {
    return UiToolkit::Open();
  } catch (const Exception&) {
    return nullptr;
  }
}

TEST(UiToolkitLoop, HandOffsFailOnceTheToolkitHasGone) {
  auto toolkit = OpenOrSkip();
  if (!toolkit) GTEST_SKIP() << "no display";
  std::atomic<bool> posted{false};
  std::string outcome;
  std::thread worker([&] {
    posted = true;
    try {
      Synchronize([&] { outcome = "ran"; });
    } catch (const UiLoopEnded&) {
      outcome = "failed";
    }
  });
  while (!posted) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  toolkit.reset();  // the program's loop ends with the hand-off still queued
  worker.join();
  EXPECT_EQ(outcome, "failed");
  bool ran = false;
  EXPECT_THROW(Queue([&] { ran = true; }), UiLoopEnded);
  EXPECT_FALSE(ran);
}

TEST(UiToolkitLoop, RunsPostedWorkInOrderOnTheUiThreadUntilQuit) {
  auto toolkit = OpenOrSkip();
  if (!toolkit) GTEST_SKIP() << "no display";
  const auto ui = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> offThread{false};

  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      Queue([&, i] {
        if (std::this_thread::get_id() != ui) offThread = true;
        order.push_back(i);
      });
    }
    // Waits for the UI thread; by then everything queued before it has run.
    int seen = -1;
    Synchronize([&] { seen = static_cast<int>(order.size()); });
    EXPECT_EQ(seen, 50);
    Synchronize([&] { toolkit->Quit(); });
  });
  toolkit->Run();
  worker.join();

  EXPECT_FALSE(offThread) << "posted work ran off the UI thread";
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i) << "posting order lost";
  EXPECT_TRUE(toolkit->QuitRequested());
}

TEST(UiToolkitLoop, NestedPumpingKeepsPostingOrder) {
  auto toolkit = OpenOrSkip();
  if (!toolkit) GTEST_SKIP() << "no display";
  std::vector<int> order;
  Queue([&] {
    order.push_back(1);
    // A handler that pumps messages itself (as ProcessMessages does) runs later work early,
    // but in order.
    Queue([&] { order.push_back(3); });
    toolkit->ProcessMessages();
  });
  Queue([&] { order.push_back(2); });
  Queue([&] { toolkit->Quit(); });
  toolkit->Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(UiToolkitLoop, QuitBeforeRunReturnsAtOnce) {
  auto toolkit = OpenOrSkip();
  if (!toolkit) GTEST_SKIP() << "no display";
  toolkit->Quit();
  toolkit->Run();  // must not hang
  EXPECT_TRUE(toolkit->QuitRequested());
}

}  // namespace
}  // namespace qv
