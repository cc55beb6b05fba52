// The processing threads' priority: what a raise reports is what the kernel
// says the thread has (round-robin at a priority below the audio servers',
// never FIFO, never 99), a lowered thread is normal again, and RealtimeKit is
// asked the way desktop audio clients ask it, within a bounded wait. The
// RealtimeKit cases run rt_priority_probe in a process of its own, without
// the privilege to raise itself, against a private bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeBusService.h"
#include "PrivateSystemBus.h"
#include "ScopedEnv.h"
#include "TestPaths.h"
#include "ThreadPriority.h"

namespace {

using platform::PriorityGrant;
using platform::PriorityOutcome;

// The two questions the fake PolicyKit in RunProbe is asked about. They are told apart so that a
// case can refuse real time and still allow the nice level.
constexpr char kRealtimeAction[] = "org.freedesktop.RealtimeKit1.acquire-real-time";
constexpr char kNiceAction[] = "org.freedesktop.RealtimeKit1.acquire-high-priority";
constexpr int kSafeTopPriority = 4;  // below PulseAudio's 5

bool HasCapSysNice() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // CapEff is a hexadecimal mask in which CAP_SYS_NICE is bit 23, so 0000000000800000 shifted
    // right by 23 gives 1. The 7 skips "CapEff:", and stoull skips the blank after it. Without
    // such a line the answer is false.
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 23) & 1u;
  }
  return false;
}

struct Scheduling {
  int policy = -1;
  int priority = -1;
  int nice = 0;
};

Scheduling Now() {
  Scheduling s;
  sched_param param{};
  // The kernel reports the reset-on-fork flag mixed into the policy. It is masked off so that
  // SCHED_RR compares equal with or without it.
  s.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  sched_getparam(0, &param);
  s.priority = param.sched_priority;
  errno = 0;
  // Linux keeps the nice level per thread, so the thread id is asked for; the process id would
  // give the main thread's level.
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return s;
}

// The scheduling a thread that started normal at baseNice has after the
// outcome.
Scheduling Expected(const PriorityOutcome& o, int baseNice) {
  // The meaning of level depends on the grant: a round-robin priority for the real-time ones, a
  // nice level for the others. From a base of 0, a real-time grant of level 2 gives {SCHED_RR, 2,
  // 0}, and a nice grant of -5 gives {SCHED_OTHER, 0, -5}.
  switch (o.grant) {
    case PriorityGrant::kRealtime:
    case PriorityGrant::kRealtimeKitRealtime:
      return {SCHED_RR, o.level, baseNice};
    case PriorityGrant::kRealtimeKitNice:
    case PriorityGrant::kNice:
      return {SCHED_OTHER, 0, o.level};
    case PriorityGrant::kNone:
      break;
  }
  return {SCHED_OTHER, 0, baseNice};
}

// The nice level the probe's threads start at: this process's (the tests
// may run under nice).
int BaseNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  // -1 is both a valid nice level and the error return, so errno, cleared beforehand, decides
  // which it is.
  return errno == 0 ? nice : 0;
}

TEST(ThreadPriority, ARaisedThreadHasWhatWasReportedAndALoweredOneIsNormalAgain) {
  // Never the machine's own bus.
  const ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
  // Runs on a thread of its own, so the thread that runs the other tests keeps its scheduling
  // whatever happens here.
  std::thread([] {
    const Scheduling before = Now();
    // Expected() describes a thread that began as SCHED_OTHER; from another policy the comparisons
    // below would mean nothing.
    ASSERT_EQ(before.policy, SCHED_OTHER);
    const PriorityOutcome outcome = platform::RaiseCurrentThread();
    const Scheduling raised = Now();
    std::printf("[ figures ] granted: %s\n", platform::DescribeOutcome(outcome).c_str());
    EXPECT_NE(raised.policy, SCHED_FIFO);
    EXPECT_LE(raised.priority, kSafeTopPriority) << "never above the audio servers' threads, never 99";
    // With the capability the result is fixed. Without it the outcome depends on the machine's
    // limits, so the test only holds the report against what the kernel says.
    if (HasCapSysNice()) {
      EXPECT_EQ(outcome.grant, PriorityGrant::kRealtime) << "a process that may raises itself";
      EXPECT_EQ(outcome.level, kSafeTopPriority);
    }
    const Scheduling expected = Expected(outcome, before.nice);
    EXPECT_EQ(raised.policy, expected.policy);
    EXPECT_EQ(raised.priority, expected.priority);
    EXPECT_EQ(raised.nice, expected.nice);

    platform::LowerCurrentThread();
    const Scheduling lowered = Now();
    EXPECT_EQ(lowered.policy, SCHED_OTHER);
    EXPECT_EQ(lowered.priority, 0);
    EXPECT_EQ(lowered.nice, before.nice);
  }).join();
}

// One line of the probe's report.
struct Step {
  std::string kind;  // "raise" or "lower"
  int granted = -1;
  long ms = -1;
  std::string policy;
  int priority = -1;
  // Outside the kernel's nice range of -20 to 19, so a field missing from the line cannot pass for
  // a real level. The -1 defaults serve the same end for the other numbers.
  int nice = 99;
  std::string rttime;
};

// The first word of a line is its kind and the rest are key=value pairs in any order, so "raise
// granted=1 ms=3 policy=SCHED_RR" fills three fields. Keys a line lacks keep their defaults, as
// granted, ms and rttime do on a "lower" line. A value that is not a number where one is due makes
// stoi throw.
std::vector<Step> ParseSteps(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Step step;
    fields >> step.kind;
    for (std::string field; fields >> field;) {
      const std::string key = field.substr(0, field.find('='));
      const std::string value = field.substr(field.find('=') + 1);
      if (key == "granted") step.granted = std::stoi(value);
      if (key == "ms") step.ms = std::stol(value);
      if (key == "policy") step.policy = value;
      if (key == "priority") step.priority = std::stoi(value);
      if (key == "nice") step.nice = std::stoi(value);
      if (key == "rttime") step.rttime = value;
    }
    steps.push_back(step);
  }
  return steps;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the probe finds at its bus address, from no socket at all to a bus that is stopped and
// answers nobody.
enum class World { kNoBus, kBusAlone, kRealtimeKit, kSilentRealtimeKit, kStoppedBus };

struct Case {
  const char* what;
  World world;
  std::vector<std::string> options;  // rtkit-daemon's
  bool allowRealtime;
  bool allowNice;
  PriorityOutcome expected;
  const char* rttime;  // the hard RLIMIT_RTTIME after the raise, when it matters
};

const char* PolicyName(int policy) { return policy == SCHED_RR ? "SCHED_RR" : "SCHED_OTHER"; }

// Builds the case's world on a private bus, runs the probe in it without privileges, then holds
// its four lines and its standard error against the expected outcome. The fatal assertions end
// this case only, and the calling loop goes on to the next.
void RunProbe(const Case& c) {
  SCOPED_TRACE(c.what);
  siltest::PrivateSystemBus bus;
  ASSERT_EQ(bus.error(), "");
  std::string address = bus.address();
  // The bus still runs for the fakes; just the probe is sent to a path where nothing listens.
  if (c.world == World::kNoBus) address = "unix:path=" + bus.folder() + "/no_bus_here";
  siltest::FakeBusService polkit(
      bus.address(), "org.freedesktop.PolicyKit1", siltest::PolkitAnswer([&](const std::string& action) {
        // An action that is neither of the two is refused. The lambda refers to c, which outlives
        // the fake service.
        return action == kRealtimeAction ? c.allowRealtime : action == kNiceAction && c.allowNice;
      }));
  ASSERT_TRUE(polkit.ready());
  // Declared out here so the fake, once made, keeps the service's name until the probe has ended.
  std::unique_ptr<siltest::FakeBusService> silent;
  if (c.world == World::kRealtimeKit) {
    ASSERT_TRUE(bus.startRealtimeKit(c.options)) << bus.error();
  }
  if (c.world == World::kSilentRealtimeKit) {
    silent = std::make_unique<siltest::FakeBusService>(bus.address(), "org.freedesktop.RealtimeKit1",
                                                       [](DBusMessage*) -> DBusMessage* { return nullptr; });
    ASSERT_TRUE(silent->ready());
  }
  if (c.world == World::kStoppedBus) {
    // Comes last because the steps above need a live bus. The stopped daemon's socket still
    // exists, so this is a bus that stays silent, unlike the missing socket of kNoBus.
    ASSERT_EQ(kill(bus.pid(), SIGSTOP), 0);
  }

  // No real-time or nice allowance of its own, and, as root, no CAP_SYS_NICE:
  // only the service can raise it.
  std::vector<std::string> argv = {"prlimit", "--rtprio=0", "--nice=0", "--"};
  // Root regains the capabilities of its bounding set at exec, so CAP_SYS_NICE must leave that set
  // as well as the inheritable one. Each "--" ends one wrapper's options, and the next command
  // follows it.
  if (geteuid() == 0)
    argv.insert(argv.end(), {"setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", "--"});
  argv.push_back(sil::test::BinDir() + "/rt_priority_probe");
  const std::string outPath = bus.folder() + "/probe.out";
  const std::string errPath = bus.folder() + "/probe.err";
  // Files rather than pipes: the probe cannot block on a full pipe while the test waits for it.
  // The two streams stay apart because one is parsed and the other compared whole.
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t probe =
      siltest::StartChild(argv, siltest::EnvironmentWith({"DBUS_SYSTEM_BUS_ADDRESS=" + address}), out, err);
  close(out);
  close(err);
  ASSERT_GT(probe, 0);
  int status = 0;
  const bool ended = siltest::WaitChild(probe, 20000, &status);
  // Must come before the assertion, which returns from the function and would leave a hung probe
  // running.
  if (!ended) siltest::EndChild(probe);
  ASSERT_TRUE(ended) << "the probe hung";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(errPath);

  const std::vector<Step> steps = ParseSteps(Read(outPath));
  ASSERT_EQ(steps.size(), 4u) << Read(outPath) << Read(errPath);
  const int baseNice = BaseNice();
  const Scheduling expected = Expected(c.expected, baseNice);
  // The probe prints raise, lower, raise, raise, so 0, 2 and 3 are the raises and 1 is the lower.
  for (size_t i : {0u, 2u, 3u}) {
    SCOPED_TRACE("raise " + std::to_string(i));
    const Step& s = steps[i];
    ASSERT_EQ(s.kind, "raise");
    EXPECT_EQ(s.granted, c.expected.grant != PriorityGrant::kNone ? 1 : 0);
    EXPECT_EQ(s.policy, PolicyName(expected.policy));
    EXPECT_EQ(s.priority, expected.priority);
    EXPECT_EQ(s.nice, expected.nice);
    if (c.rttime != nullptr) {
      EXPECT_EQ(s.rttime, c.rttime);
    }
  }
  EXPECT_EQ(steps[1].kind, "lower");
  EXPECT_EQ(steps[1].policy, "SCHED_OTHER");
  EXPECT_EQ(steps[1].priority, 0);
  EXPECT_EQ(steps[1].nice, baseNice);
  // The entire error output must be this one line, so a second message from the later raises would
  // fail here.
  EXPECT_EQ(Read(errPath), platform::DescribeOutcome(c.expected) + "\n") << "told once, for the first raise";
  std::printf("[ figures ] %s: raises took %ld, %ld and %ld ms\n", c.what, steps[0].ms, steps[2].ms,
              steps[3].ms);
  if (c.world == World::kSilentRealtimeKit || c.world == World::kStoppedBus) {
    // A hang guard, not a speed target: the first raise gives up at the
    // deadline; the later ones do not ask a bus that let it pass.
    EXPECT_LE(steps[0].ms, 3 * platform::kBusDeadline.count());
    EXPECT_LT(steps[2].ms, platform::kBusDeadline.count() / 2);
    EXPECT_LT(steps[3].ms, platform::kBusDeadline.count() / 2);
  }
  if (::testing::Test::HasFailure() && c.world == World::kRealtimeKit)
    std::printf("--- rtkit-daemon's log ---\n%s", bus.realtimeKitLog().c_str());
}

TEST(ThreadPriority, WithoutRealtimeKitTheThreadStaysAsItIsAfterABoundedWait) {
  // Both permissions are granted in every case, so a refusal by PolicyKit cannot be what keeps the
  // thread as it is.
  const Case cases[] = {
      {"no bus at all", World::kNoBus, {}, true, true, {}, nullptr},
      {"a bus without RealtimeKit", World::kBusAlone, {}, true, true, {}, nullptr},
      {"RealtimeKit never answers", World::kSilentRealtimeKit, {}, true, true, {}, nullptr},
      {"the bus never answers", World::kStoppedBus, {}, true, true, {}, nullptr},
  };
  for (const Case& c : cases) RunProbe(c);
}

TEST(ThreadPriority, RealtimeKitOnAPrivateBusGrantsRoundRobinOrANiceLevel) {
  if (geteuid() != 0 || !HasCapSysNice())
    GTEST_SKIP() << "RealtimeKit's daemon needs root with CAP_SYS_NICE to change other threads' scheduling";
  // The capped cases show which limit wins. A top priority of 2 beats the usual 4 and gives 2, a
  // time limit of 100000 replaces 200000, and a lowest nice level of -5 stops the usual -11 at -5.
  const Case cases[] = {
      {"real time granted",
       World::kRealtimeKit,
       {},
       true,
       true,
       {PriorityGrant::kRealtimeKitRealtime, kSafeTopPriority},
       "200000"},
      {"real time granted, capped at the service's highest priority and time limit",
       World::kRealtimeKit,
       {"--max-realtime-priority=2", "--rttime-usec-max=100000"},
       true,
       true,
       {PriorityGrant::kRealtimeKitRealtime, 2},
       "100000"},
      {"real time refused, the nice level granted",
       World::kRealtimeKit,
       {},
       false,
       true,
       {PriorityGrant::kRealtimeKitNice, -11},
       nullptr},
      {"real time refused, the nice level capped at the service's lowest",
       World::kRealtimeKit,
       {"--min-nice-level=-5"},
       false,
       true,
       {PriorityGrant::kRealtimeKitNice, -5},
       nullptr},
      {"both refused", World::kRealtimeKit, {}, false, false, {}, nullptr},
  };
  for (const Case& c : cases) RunProbe(c);
}

}  // namespace
