// The window system's loop as the UI loop behind Synchronize and Queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/ui_toolkit.h"
#include "support/exceptions.h"

namespace qv {
namespace {

std::unique_ptr<UiToolkit> OpenOrSkip() {
  try {
    return UiToolkit::Open();
  } catch (const Exception&) {
    return nullptr;
  }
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
