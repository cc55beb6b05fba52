// Worker threads with cooperative stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zel/ZELThread.h"

namespace {

// Polls cond for up to 5 s.
template <typename Cond>
bool Eventually(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Test worker that counts its hook calls and stays in Run until a stop is requested or finish is
// set. The fields are atomic because the test's thread and the worker's thread use them at the
// same time.
class Worker : public zel::ZELThread {
 public:
  void Run() override {
    runs.fetch_add(1);
    while (!StopRequested() && !finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stored before runEnded, so a test that sees runEnded true can rely on sawStop.
    sawStop.store(StopRequested());
    runEnded.store(true);
  }
  bool BeforeRun() override {
    befores.fetch_add(1);
    return allowRun.load();
  }
  bool AfterRun() override {
    afters.fetch_add(1);
    return true;
  }

  std::atomic<bool> allowRun{true};
  std::atomic<bool> finish{false};  // lets Run end on its own
  std::atomic<int> runs{0}, befores{0}, afters{0};
  std::atomic<bool> sawStop{false}, runEnded{false};
};

TEST(ZELThread, StopsCooperativelyAndStartsAgain) {
  Worker w;
  EXPECT_FALSE(w.IsRunning());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Cleared per round, or the first round's true would satisfy the check in the second.
    w.runEnded.store(false);
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(w.IsRunning());
    // runs adds up over both rounds, so it equals round once this round's Run has begun.
    ASSERT_TRUE(Eventually([&] { return w.runs.load() == round; }));
    EXPECT_FALSE(w.StopRequested());
    EXPECT_TRUE(w.RequestStop());
    EXPECT_TRUE(w.WaitForStop());
    EXPECT_TRUE(w.runEnded.load());
    EXPECT_TRUE(w.sawStop.load());
    EXPECT_FALSE(w.IsRunning());
    // Idle again means the stop event is signalled again.
    EXPECT_FALSE(w.StopRequested());
  }
  EXPECT_EQ(w.afters.load(), 2);
}

TEST(ZELThread, StartWhileRunningStartsNothing) {
  Worker w;
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(Eventually([&] { return w.runs.load() == 1; }));
  // Start still answers true here; that no second thread began shows only in the counters staying
  // at 1.
  EXPECT_TRUE(w.Start());
  w.RequestStop();
  w.WaitForStop();
  EXPECT_EQ(w.befores.load(), 1);
  EXPECT_EQ(w.runs.load(), 1);
}

TEST(ZELThread, IdleObjectAnswersAtOnce) {
  Worker w;
  EXPECT_TRUE(w.RequestStop());
  EXPECT_FALSE(w.StopRequested());
  EXPECT_TRUE(w.WaitForStop());
  EXPECT_FALSE(w.IsRunning());
  EXPECT_EQ(w.befores.load(), 0);
}

TEST(ZELThread, RunEndingOnItsOwnLeavesObjectIdle) {
  Worker w;
  w.finish.store(true);
  ASSERT_TRUE(w.Start());
  // AfterRun must come before the idle mark, since afters is read right after it without a wait.
  ASSERT_TRUE(Eventually([&] { return !w.IsRunning(); }));
  EXPECT_EQ(w.afters.load(), 1);
  EXPECT_FALSE(w.sawStop.load());
  EXPECT_FALSE(w.StopRequested());
  EXPECT_TRUE(w.WaitForStop());
}

TEST(ZELThread, BeforeRunFalseSkipsRunAndAfterRun) {
  Worker w;
  w.allowRun.store(false);
  // Start reports success even though BeforeRun will refuse; the refusal shows only as an idle
  // object with runs at 0.
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(Eventually([&] { return !w.IsRunning(); }));
  EXPECT_EQ(w.befores.load(), 1);
  EXPECT_EQ(w.runs.load(), 0);
  EXPECT_EQ(w.afters.load(), 0);
  EXPECT_FALSE(w.StopRequested());
}

TEST(ZELThread, WaitWithoutRequestReturnsAtOnceAndMarksIdle) {
  // Static: the worker goes on after the object is marked idle and must not
  // outlive it.
  static Worker w;
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(Eventually([&] { return w.runs.load() == 1; }));
  EXPECT_TRUE(w.WaitForStop());
  EXPECT_FALSE(w.IsRunning());
  // finish is still false and no stop was requested, so Run has to be still looping.
  EXPECT_FALSE(w.runEnded.load());
  // Marked idle, a stop request no longer reaches the thread.
  w.RequestStop();
  EXPECT_FALSE(w.StopRequested());
  // With the stop request out of reach, finish is the way left to end the loop in Run.
  w.finish.store(true);
  EXPECT_TRUE(Eventually([&] { return w.afters.load() == 1; }));
}

}  // namespace
