/*
 * Drives ProgressFileStream over small temporary files and checks which progress events it raises
 * and with what numbers. Time comes from a FakeTick, so elapsed milliseconds are exact, and Listen
 * turns the callback into entries of a vector that the assertions read after the call. Reads,
 * writes and absolute seeks move one count; an event comes when that count reaches the content
 * length or when a second has gone by since the last event. The later tests check plain file
 * behaviour: sizing, sharing modes and the type of exception a failure raises.
 */
#include "os/progress_file_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "../common/fake_tick.h"
#include "../common/temp_dir.h"
#include "base/exceptions.h"

namespace qv {
namespace {

struct Event {
  int64_t content_length, read_count;
  uint32_t time_passed, time_left;
  int64_t speed;
};

class ProgressStreamTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeTick tick{5000};
  std::vector<Event> events;
  // Read when an event arrives, so it has to be set before the read that raises the event, not
  // before Listen.
  bool cancel_in_handler = false;

  // The name is fixed, so a second call in one test writes the same file again.
  std::string FileOf(size_t size) { return dir.Write("data.bin", std::string(size, 'z')); }
  void Listen(ProgressFileStream& s) {
    // Capturing this is sound because the streams are locals of the test bodies and die before the
    // fixture does.
    s.OnProgress = [this](void*, int64_t cl, int64_t rc, uint32_t tp, uint32_t tl, int64_t sp,
                          bool& cancel) {
      events.push_back({cl, rc, tp, tl, sp});
      if (cancel_in_handler) cancel = true;
    };
  }
};

TEST_F(ProgressStreamTest, ThreeReadsWithinASecondGiveOneCompletingEvent) {
  ProgressFileStream s(FileOf(300), fmOpenRead);
  Listen(s);
  char buf[100];
  for (int i = 0; i < 3; ++i) {
    // Three steps of 100 ms stay below the one-second throttle, so the single event can come only
    // from the count reaching 300.
    tick.Advance(100);
    ASSERT_EQ(s.Read(buf, 100), 100);
    EXPECT_EQ(events.size(), i < 2 ? 0u : 1u) << "read " << i;
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].read_count, 300);
  EXPECT_EQ(events[0].content_length, 300);
  EXPECT_EQ(events[0].time_left, 0u);
  EXPECT_EQ(events[0].time_passed, 300u);
  EXPECT_EQ(events[0].speed, 300 * 1000 / 300) << "whole-life average at completion";
  // The final zero-length read adds nothing and raises nothing.
  EXPECT_EQ(s.Read(buf, 100), 0);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ProgressStreamTest, CompletionInZeroTimeDividesByOneButReportsZero) {
  ProgressFileStream s(FileOf(10), fmOpenRead);
  Listen(s);
  char buf[10];
  ASSERT_EQ(s.Read(buf, 10), 10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].time_passed, 0u);
  // 10 bytes * 1000 / 1 ms = 10000: the divisor is raised from 0 to 1, but the reported time stays
  // 0.
  EXPECT_EQ(events[0].speed, 10000);
}

TEST_F(ProgressStreamTest, ThrottleOpensAfterOneSecondAndSurvivesTickWrap) {
  // The start lies 256 ms before the 32-bit wrap, so after 999 ms the counter shows 743. Unsigned
  // subtraction still gives 999, while a plain "now > start" comparison would fail.
  tick.Set(0xFFFFFF00u);  // the counter wraps during this transfer
  ProgressFileStream s(FileOf(1000), fmOpenRead);
  Listen(s);
  char buf[100];
  tick.Advance(999);
  s.Read(buf, 100);
  EXPECT_TRUE(events.empty()) << "999 ms is below the throttle";
  tick.Advance(1);
  s.Read(buf, 100);
  ASSERT_EQ(events.size(), 1u) << "1000 ms across the wrap opens it";
  EXPECT_EQ(events[0].read_count, 200);
  EXPECT_EQ(events[0].speed, 200 * 1000 / 1000);
  // 800 bytes are left at 200 bytes a second, which makes 4000 ms.
  EXPECT_EQ(events[0].time_left, static_cast<uint32_t>(800 * 1000 / 200));
  EXPECT_EQ(events[0].time_passed, 1000u);
  tick.Advance(2000);
  s.Read(buf, 100);
  ASSERT_EQ(events.size(), 2u);
  // 100 bytes in 2000 ms give 50; an average over the whole transfer would be 300 bytes in 3000
  // ms, or 100.
  EXPECT_EQ(events[1].speed, 100 * 1000 / 2000) << "speed counts since the last event";
}

TEST_F(ProgressStreamTest, SlowTransferWithZeroSpeedStillEstimates) {
  ProgressFileStream s(FileOf(100), fmOpenRead);
  Listen(s);
  char buf[1];
  tick.Advance(5000);
  s.Read(buf, 1);
  ASSERT_EQ(events.size(), 1u);
  // 1 * 1000 / 5000 is 0 in integer division, so the estimate for the 99 bytes left would divide
  // by zero without the minimum of 1.
  EXPECT_EQ(events[0].speed, 0);
  EXPECT_EQ(events[0].time_left, 99u * 1000u) << "a speed of 0 counts as 1";
}

TEST_F(ProgressStreamTest, EmptyFileNeverReports) {
  ProgressFileStream s(FileOf(0), fmOpenRead);
  Listen(s);
  char buf[10];
  EXPECT_EQ(s.Read(buf, 10), 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(ProgressStreamTest, ReadsWithoutHandlerAreNotCounted) {
  ProgressFileStream s(FileOf(300), fmOpenRead);
  char buf[100];
  s.Read(buf, 100);
  // The file position has moved by 100 here, yet the count has not; the two agree only if the
  // handler is set before the first read.
  EXPECT_EQ(s.ReadCount(), 0);
  Listen(s);
  tick.Advance(1000);
  s.Read(buf, 100);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].read_count, 100) << "counting starts when the handler is set";
}

TEST_F(ProgressStreamTest, AbsoluteSeekStartsTheCountAndFirstSpeedIncludesIt) {
  ProgressFileStream s(FileOf(1000), fmOpenRead);
  Listen(s);
  EXPECT_EQ(s.Seek(600, SeekOrigin::Begin), 600);
  EXPECT_EQ(s.ReadCount(), 600);
  s.Seek(0, SeekOrigin::Current);
  EXPECT_EQ(s.ReadCount(), 600) << "a relative seek leaves the count";
  char buf[100];
  tick.Advance(1000);
  s.Read(buf, 100);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].read_count, 700);
  EXPECT_EQ(events[0].speed, 700) << "the seeked-over bytes count in the first interval";
}

TEST_F(ProgressStreamTest, RewindAfterCompletionRaisesNothingMore) {
  ProgressFileStream s(FileOf(200), fmOpenRead);
  Listen(s);
  char buf[200];
  s.Read(buf, 200);
  ASSERT_EQ(events.size(), 1u);
  // The rewind and the 5 seconds would allow both a throttled event and a second completion;
  // neither may come.
  s.Seek(0, SeekOrigin::Begin);
  tick.Advance(5000);
  s.Read(buf, 200);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ProgressStreamTest, CancelStopsNextReadWithoutTouchingTheFile) {
  cancel_in_handler = true;
  ProgressFileStream s(FileOf(300), fmOpenRead);
  Listen(s);
  char buf[100];
  tick.Advance(1000);
  EXPECT_EQ(s.Read(buf, 100), 100) << "the read that raised the event still counts";
  EXPECT_TRUE(s.Canceled());
  EXPECT_EQ(s.Read(buf, 100), 0);
  // The refused read returns 0 as at the end of the file, so callers need Canceled() to tell the
  // two apart.
  EXPECT_EQ(s.Position(), 100);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ProgressStreamTest, ByteArrayOverloadCountsOnce) {
  ProgressFileStream s(FileOf(300), fmOpenRead);
  Listen(s);
  ByteArray buf(300);
  EXPECT_EQ(s.Read(buf, 100, 200), 200);
  // A count of 400 would mean that this overload and the pointer one it may call both added the
  // same 200 bytes.
  EXPECT_EQ(s.ReadCount(), 200);
  EXPECT_EQ(buf[100], 'z');
  // The untouched first byte shows that 100 is an offset into the buffer.
  EXPECT_EQ(buf[0], 0);
}

TEST_F(ProgressStreamTest, CreatedFileHasNoLengthUntil32BitSetSize) {
  ProgressFileStream s(dir.File("new.bin"), fmCreate);
  EXPECT_EQ(s.ContentLength(), 0);
  s.SetSize(int64_t{50});
  EXPECT_EQ(s.ContentLength(), 0) << "the 64-bit size does not change the expectation";
  s.SetSize32(300);
  EXPECT_EQ(s.ContentLength(), 300);
  Listen(s);
  // An absolute seek to 0 puts the count at 0, so the 300 bytes written reach the length exactly
  // and complete it without any time passing.
  s.Seek(0, SeekOrigin::Begin);
  std::string data(300, 'q');
  ByteArray bytes(data.begin(), data.end());
  EXPECT_EQ(s.Write(bytes, 0, 300), 300);
  ASSERT_EQ(events.size(), 1u) << "writes count like reads";
  EXPECT_EQ(events[0].read_count, 300);
}

// Emptying is skipped when there is nothing to empty (ext4 would flush the whole download on
// close); what holds bytes is still emptied, and a size already right keeps them.
TEST_F(ProgressStreamTest, CreatingAndSizingEmptyWhatHoldsBytesOnly) {
  const std::string old = FileOf(300);
  {
    // The inner scope closes the stream before the same path is written again below.
    FileStream s(old, fmCreate);
    EXPECT_EQ(s.Size(), 0) << "creating over a file kept its bytes";
  }
  {
    FileStream s(dir.File("fresh.bin"), fmCreate);
    EXPECT_EQ(s.Size(), 0);
    s.SetSize(int64_t{0});
    EXPECT_EQ(s.Size(), 0);
  }
  const std::string kept = FileOf(300);
  FileStream s(kept, fmOpenReadWrite);
  s.SetSize(int64_t{300});
  EXPECT_EQ(s.Size(), 300) << "a size already right lost bytes";
  s.Seek(0, SeekOrigin::Begin);
  char c = 0;
  EXPECT_EQ(s.Read(&c, 1), 1);
  EXPECT_EQ(c, 'z');
  s.SetSize(int64_t{0});
  EXPECT_EQ(s.Size(), 0) << "emptying a file kept its bytes";
}

TEST_F(ProgressStreamTest, DenyWriteShutsOutWriters) {
  const std::string path = FileOf(10);
  ProgressFileStream reader(path, fmOpenRead | fmShareDenyWrite);
#ifdef _WIN32
  // The inner parentheses keep the comma in the braces from splitting the macro's argument.
  EXPECT_THROW((FileStream{path, fmOpenWrite}), FileOpenError);
#else
  // Advisory on Linux: our own exclusive opener is refused.
  EXPECT_THROW((FileStream{path, fmOpenWrite | fmShareExclusive}), FileOpenError);
#endif
  // Denying writers leaves room for other readers, even ones that deny writers too.
  EXPECT_NO_THROW((FileStream{path, fmOpenRead | fmShareDenyWrite}));
}

TEST_F(ProgressStreamTest, MissingFileRaisesOpenErrorNamingIt) {
  try {
    ProgressFileStream s(dir.File("nope.bin"), fmOpenRead);
    FAIL();
  } catch (const FileOpenError& e) {
    EXPECT_NE(e.Message().find("nope.bin"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A full volume is told apart from other write failures: the user can make room.
TEST(FileStreamWrite, FullVolumeRaisesDiskFullError) {
#ifdef _WIN32
  GTEST_SKIP() << "no always-full device here";
#else
  // Linux answers a write to this device with "no space left", so no real volume has to be filled.
  FileStream full("/dev/full", fmOpenWrite | fmShareDenyNone);
  const std::string block(4096, 'x');
  try {
    full.WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
    FAIL() << "the write to a full volume passed";
  } catch (const DiskFullError& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
  }
  // Any other failure stays the plain one.
  test::TempDir dir;
  FileStream read_only(dir.Write("r", "abc"), fmOpenRead);
  try {
    read_only.WriteBuffer(block.data(), 1);
    FAIL() << "the write to a file open for reading passed";
  } catch (const DiskFullError&) {
    // Handlers are tried in order, so this one must stand before InOutError, which passes the test
    // quietly.
    FAIL() << "a refused write taken for a full volume";
  } catch (const InOutError&) {
  }
#endif
}

}  // namespace
}  // namespace qv
