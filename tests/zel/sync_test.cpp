// Events, critical sections and the scoped lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zel/ScopedLock.h"
#include "zel/ZELCriticalSection.h"
#include "zel/ZELEvent.h"

namespace {

// Without a handle even an infinite wait returns false at once instead of blocking. Unlock still
// reports true, while Set and Reset report failure.
TEST(ZELEvent, WithoutHandleEveryWaitFails) {
  zel::ZELEvent none;
  EXPECT_FALSE(none.Lock(0));
  EXPECT_FALSE(none.Lock(zel::ZEL_INFINITE));
  EXPECT_FALSE(none.WaitOrTimeout(0));
  EXPECT_TRUE(none.Unlock());
  EXPECT_FALSE(none.Set());
  EXPECT_FALSE(none.Reset());
}

TEST(ZELEvent, AutoResetReleasesOneWait) {
  zel::ZELEvent wake(false, false);
  ASSERT_NE(wake.handle(), nullptr);
  // A timeout of 0 only polls: the event starts unsignalled, so the call fails without waiting.
  EXPECT_FALSE(wake.Lock(0));
  // The time running out counts as a completed wait.
  EXPECT_TRUE(wake.WaitOrTimeout(1));
  EXPECT_TRUE(wake.Set());
  EXPECT_TRUE(wake.Lock(0));
  // The wait before this one used up the signal, so one Set lets exactly one wait through.
  EXPECT_FALSE(wake.Lock(0));
  EXPECT_TRUE(wake.Unlock());
}

TEST(ZELEvent, ManualResetStaysSignalledUntilReset) {
  zel::ZELEvent gate(true, true);
  EXPECT_TRUE(gate.Lock(0));
  // Succeeds again because a manual-reset event keeps its signal through a wait.
  EXPECT_TRUE(gate.Lock(0));
  EXPECT_TRUE(gate.Reset());
  EXPECT_FALSE(gate.Lock(0));
  EXPECT_FALSE(gate.Lock(2));
}

TEST(ZELEvent, InfiniteWaitReleasedFromAnotherThread) {
  zel::ZELEvent wake(false, false);
  std::atomic<bool> released{false};
  std::thread waiter([&] { released.store(wake.Lock(zel::ZEL_INFINITE)); });
  // Gives the waiter time to block. The test does not depend on it: if Set came first, the signal
  // would stay until the waiter took it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(released.load());
  wake.Set();
  waiter.join();
  EXPECT_TRUE(released.load());
}

TEST(ZELCriticalSection, TimedLockOnHeldSectionFails) {
  zel::ZELCriticalSection section;
  std::atomic<bool> held{false}, release{false};
  // The section has to be held by another thread, because its owner could enter it again and the
  // timed locks below would succeed.
  std::thread holder([&] {
    section.Lock(zel::ZEL_INFINITE);
    held.store(true);
    while (!release.load()) std::this_thread::yield();
    section.Unlock();
  });
  while (!held.load()) std::this_thread::yield();
  EXPECT_FALSE(section.Lock(0));
  EXPECT_FALSE(section.Lock(3));
  release.store(true);
  // Polling picks the section up once it is left.
  EXPECT_TRUE(section.Lock(5000));
  EXPECT_TRUE(section.Unlock());
  // The holder uses locals of this test by reference, so it must end before they go.
  holder.join();
}

TEST(ZELCriticalSection, RecursiveForItsOwnerAndInertWithoutSection) {
  zel::ZELCriticalSection section;
  EXPECT_TRUE(section.Lock(zel::ZEL_INFINITE));
  EXPECT_TRUE(section.Lock(0));
  // Each successful Lock needs its own Unlock: two entries, two exits.
  EXPECT_TRUE(section.Unlock());
  EXPECT_TRUE(section.Unlock());

  zel::ZELCriticalSection none(nullptr);
  EXPECT_FALSE(none.Lock(zel::ZEL_INFINITE));
  EXPECT_FALSE(none.Lock(0));
  // Unlock fails without a section, unlike Unlock of an event without a handle.
  EXPECT_FALSE(none.Unlock());
}

// Returns preset results and counts the calls, so the scoped lock can be tested without a real
// lock.
class FakeLock : public zel::ZELSyncBase {
 public:
  FakeLock(bool lockResult, bool unlockResult) : lockResult_(lockResult), unlockResult_(unlockResult) {}
  bool Lock(uint32_t timeoutMs) override {
    lastTimeout = timeoutMs;
    ++locks;
    return lockResult_;
  }
  bool Unlock() override {
    ++unlocks;
    return unlockResult_;
  }
  uint32_t lastTimeout = 0;
  int locks = 0, unlocks = 0;

 private:
  bool lockResult_, unlockResult_;
};

TEST(ScopedLock, UnlocksOnlyWhatItLocked) {
  struct Case {
    bool lockResult, unlockResult;
    // A failed lock must not be unlocked (0 calls), and a failed unlock is not tried again (1
    // call).
    int unlocks;
  } const cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Outlives the inner block, so the counts can be read after the scoped lock's destructor has
    // run.
    FakeLock lock(cases[i].lockResult, cases[i].unlockResult);
    {
      zel::ScopedLock scoped(lock);
      EXPECT_EQ(scoped.locked(), cases[i].lockResult) << "case " << i;
    }
    EXPECT_EQ(lock.lastTimeout, zel::ZEL_INFINITE) << "case " << i;
    EXPECT_EQ(lock.locks, 1) << "case " << i;
    EXPECT_EQ(lock.unlocks, cases[i].unlocks) << "case " << i;
  }
}

}  // namespace
