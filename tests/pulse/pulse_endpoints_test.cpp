// Endpoint enumeration of the Linux backend against a private PulseAudio
// server: two null sinks stand for speakers, a null sink whose monitor is
// remapped as a source stands for a microphone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PrivatePulseServer.h"
#include "platform/Audio.h"
#include "platform/WideText.h"

namespace {

using platform::DataFlow;
using platform::EndpointCollectionRef;
using platform::EndpointEnumeratorRef;
using platform::EndpointRef;
using platform::Role;

// One endpoint as the tests compare it. Equality takes both fields, so a list matches only with
// the right names on the right identifiers in the right order.
struct Listed {
  std::wstring id;
  std::wstring name;
  bool operator==(const Listed& o) const { return id == o.id && name == o.name; }
};

// GoogleTest prints a failed comparison through this. The text is narrowed because a narrow stream
// takes no wide strings.
std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << '{' << platform::NarrowUtf8(l.id) << ", " << platform::NarrowUtf8(l.name) << '}';
}

// Checks with EXPECT, as do the helpers below, because the ASSERT macros return without a value
// and so fit only void functions.
EndpointEnumeratorRef Enumerator() {
  EndpointEnumeratorRef e;
  EXPECT_EQ(platform::linuxAudio().createEnumerator(&e), platform::kAudioOk);
  return e;
}

// Identifier and friendly name of every active endpoint of a flow, in order.
std::vector<Listed> List(DataFlow flow, platform::AudioResult* result = nullptr) {
  std::vector<Listed> out;
  EndpointCollectionRef c;
  // The enumerator is a temporary that ends with this statement, while the collection is used on.
  const platform::AudioResult r = Enumerator()->enumAudioEndpoints(flow, platform::kDeviceStateActive, &c);
  // A failed enumeration is handed back and not recorded as a test failure, since PulseUnreachable
  // expects one. A caller that passes no result just sees an empty list.
  if (result != nullptr) *result = r;
  if (platform::AudioFailed(r)) return out;
  uint32_t count = 0;
  EXPECT_EQ(c->getCount(&count), platform::kAudioOk);
  for (uint32_t i = 0; i < count; ++i) {
    EndpointRef ep;
    EXPECT_EQ(c->item(i, &ep), platform::kAudioOk) << "item " << i;
    Listed l;
    EXPECT_EQ(ep->getId(&l.id), platform::kAudioOk) << "item " << i;
    platform::PropertyStoreRef store;
    EXPECT_EQ(ep->openPropertyStore(platform::StorageAccess::Read, &store), platform::kAudioOk)
        << "item " << i;
    platform::PropertyValue v;
    EXPECT_EQ(store->getValue(platform::PropertyKey::DeviceFriendlyName, &v), platform::kAudioOk)
        << "item " << i;
    EXPECT_TRUE(v.isString()) << "item " << i;
    l.name = v.text;
    out.push_back(l);
  }
  return out;
}

// The identifier stays empty when the query fails; *result, which must be given, tells why.
std::wstring DefaultId(DataFlow flow, Role role, platform::AudioResult* result) {
  EndpointRef ep;
  *result = Enumerator()->getDefaultAudioEndpoint(flow, role, &ep);
  std::wstring id;
  if (platform::AudioSucceeded(*result)) {
    EXPECT_EQ(ep->getId(&id), platform::kAudioOk);
  }
  return id;
}

using PulseServerEnv = siltest::ScopedPulseServer;

// These serve twice: narrowed, as the names the server's modules are loaded with, and wide, as the
// identifiers the backend must report for them.
const std::wstring kSpeakerA = L"sil_test_speaker_a";
const std::wstring kSpeakerB = L"sil_test_speaker_b";
const std::wstring kMicFeed = L"sil_test_mic_feed";
const std::wstring kMic = L"sil_test_mic";
// Spaces, brackets of both kinds and a character beyond ASCII survive the
// server's property parsing and the conversion to wide text.
const std::wstring kSpeakerAName = L"Desk Speakers (Left) [USB] Caf\u00e9";
const std::wstring kSpeakerBName = L"Headset";
const std::wstring kMicFeedName = L"Mic Feed";
const std::wstring kMicName = L"Test Microphone (Remapped)";
// A virtual microphone's feed, as the library marks it: never an endpoint.
const std::wstring kLibraryFeed = L"sil_test_library_feed";

// The tests of this suite share one server and one set of devices, so a test that changes a
// default has to put it back. SetUpTestSuite only records what went wrong; SetUp then fails each
// test with that reason.
class PulseEndpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new siltest::PrivatePulseServer();
    // env_ stays null here, which TearDownTestSuite can delete all the same.
    if (!server_->running()) return;
    env_ = new PulseServerEnv(server_->serverAddress());
    const auto narrow = [](const std::wstring& w) { return platform::NarrowUtf8(w); };
    // Module arguments quote the property list, and the value inside it.
    const auto described = [&](const char* key, const std::wstring& description) {
      // For the second speaker this gives sink_properties="device.description='Headset'". No shell
      // strips the quotes, so they reach the server; a single quote within a description would
      // close the inner pair early.
      return std::string(key) + "=\"device.description='" + narrow(description) + "'\"";
    };
    const auto step = [&](bool ok, const std::string& what) {
      // Keeps the first failure only. If the mic feed does not load, the microphone remapped from
      // it fails too, and the message should name the feed.
      if (!ok && setupError_.empty()) setupError_ = what;
    };
    // The order in which the sinks are loaded is the order the render test expects them in.
    step(server_->loadModule("module-null-sink", {"sink_name=" + narrow(kSpeakerA),
                                                  described("sink_properties", kSpeakerAName)}) >= 0,
         "speaker A");
    step(server_->loadModule("module-null-sink", {"sink_name=" + narrow(kSpeakerB),
                                                  described("sink_properties", kSpeakerBName)}) >= 0,
         "speaker B");
    step(server_->loadModule("module-null-sink", {"sink_name=" + narrow(kMicFeed),
                                                  described("sink_properties", kMicFeedName)}) >= 0,
         "mic feed");
    // Needs the mic feed loaded before it, as its master is that sink's monitor.
    step(server_->loadModule("module-remap-source",
                             {"master=" + narrow(kMicFeed) + ".monitor", "source_name=" + narrow(kMic),
                              described("source_properties", kMicName)}) >= 0,
         "mic");
    // The second property, after the space, is the mark by which the backend leaves this sink out.
    step(server_->loadModule("module-null-sink",
                             {"sink_name=" + narrow(kLibraryFeed),
                              "sink_properties=\"device.description='Feed' silonnxlib.role=feed\""}) >= 0,
         "library feed");
    // The second sink, not the first, so that an answer that merely took the head of the list
    // would be caught.
    step(server_->pactl({"set-default-sink", narrow(kSpeakerB)}) == 0, "default sink");
    step(server_->pactl({"set-default-source", narrow(kMic)}) == 0, "default source");
  }
  static void TearDownTestSuite() {
    // The environment goes first, so that clients are no longer pointed at the server when it
    // stops.
    delete env_;
    env_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Has to come before the check of setupError_, which is also empty when the server never
    // started and no device was loaded.
    ASSERT_TRUE(server_->running()) << "private PulseAudio server did not start in " << server_->dir();
    ASSERT_TRUE(setupError_.empty()) << "test devices could not be set up: " << setupError_;
  }

  static siltest::PrivatePulseServer* server_;
  static PulseServerEnv* env_;
  static std::string setupError_;
};

siltest::PrivatePulseServer* PulseEndpoints::server_ = nullptr;
PulseServerEnv* PulseEndpoints::env_ = nullptr;
std::string PulseEndpoints::setupError_;

TEST_F(PulseEndpoints, RenderEndpointsAreTheSinksInServerOrderLessTheLibrarysFeed) {
  // The mic feed is listed like a speaker: it is a plain sink without the library's mark.
  const std::vector<Listed> expected{
      {kSpeakerA, kSpeakerAName}, {kSpeakerB, kSpeakerBName}, {kMicFeed, kMicFeedName}};
  EXPECT_EQ(List(DataFlow::Render), expected);
}

TEST_F(PulseEndpoints, CaptureEndpointsLeaveTheMonitorsOut) {
  // The server has a monitor for each of the three sinks; only the remapped
  // source is a capture endpoint.
  const std::vector<Listed> expected{{kMic, kMicName}};
  EXPECT_EQ(List(DataFlow::Capture), expected);
}

TEST_F(PulseEndpoints, DefaultsAreTheServersForEveryRole) {
  const struct {
    DataFlow flow;
    std::wstring id;
  } cases[] = {{DataFlow::Render, kSpeakerB}, {DataFlow::Capture, kMic}};
  // The server keeps one default for each direction, so the three roles must agree: six queries,
  // two answers.
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (Role role : {Role::Console, Role::Multimedia, Role::Communications}) {
      platform::AudioResult r = 0;
      EXPECT_EQ(DefaultId(cases[i].flow, role, &r), cases[i].id) << "case " << i << " role " << int(role);
      EXPECT_EQ(r, platform::kAudioOk) << "case " << i << " role " << int(role);
    }
  }
}

TEST_F(PulseEndpoints, DefaultFollowsTheServerAndAMonitorIsNoDefault) {
  ASSERT_EQ(server_->pactl({"set-default-sink", platform::NarrowUtf8(kSpeakerA)}), 0);
  ASSERT_EQ(server_->pactl({"set-default-source", platform::NarrowUtf8(kSpeakerA) + ".monitor"}), 0);
  platform::AudioResult render = 0, capture = 0;
  // Both answers are taken before the defaults are put back and judged afterwards, because the
  // other tests of the suite rely on speaker B and the microphone.
  const std::wstring renderId = DefaultId(DataFlow::Render, Role::Console, &render);
  const std::wstring captureId = DefaultId(DataFlow::Capture, Role::Communications, &capture);
  server_->pactl({"set-default-sink", platform::NarrowUtf8(kSpeakerB)});
  server_->pactl({"set-default-source", platform::NarrowUtf8(kMic)});
  EXPECT_EQ(renderId, kSpeakerA);
  // The monitor is neither reported nor replaced by the microphone, though that is still there.
  EXPECT_EQ(capture, platform::kAudioNotFound);
  EXPECT_TRUE(captureId.empty());
}

TEST_F(PulseEndpoints, ArgumentsOutsideTheContractAreRefused) {
  EndpointEnumeratorRef e = Enumerator();
  EndpointCollectionRef c;
  // The casts here and below bring in values that the compiler lets through, so the refusal has to
  // happen at run time.
  EXPECT_EQ(e->enumAudioEndpoints(static_cast<DataFlow>(2), platform::kDeviceStateActive, &c),
            platform::kAudioInvalidArg);
  EXPECT_EQ(e->enumAudioEndpoints(DataFlow::Render, 0x10, &c), platform::kAudioInvalidArg);
  EXPECT_EQ(e->enumAudioEndpoints(DataFlow::Render, platform::kDeviceStateActive, nullptr),
            platform::kAudioPointer);
  EndpointRef ep;
  EXPECT_EQ(e->getDefaultAudioEndpoint(DataFlow::Render, static_cast<Role>(7), &ep),
            platform::kAudioInvalidArg);

  ASSERT_EQ(e->enumAudioEndpoints(DataFlow::Render, platform::kDeviceStateActive, &c), platform::kAudioOk);
  ASSERT_EQ(c->item(0, &ep), platform::kAudioOk);
  ASSERT_NE(ep, nullptr);
  // Three endpoints are listed, so 3 is the first index past the end. ep still holds item 0 at
  // this point, which makes the next check meaningful: a failed call must clear the reference it
  // was given.
  EXPECT_EQ(c->item(3, &ep), platform::kAudioInvalidArg);
  EXPECT_EQ(ep, nullptr);
  // Fetched again because the failed call emptied it.
  ASSERT_EQ(c->item(0, &ep), platform::kAudioOk);
  platform::PropertyStoreRef store;
  // Property stores open for reading only, and a refusal leaves store null.
  EXPECT_EQ(ep->openPropertyStore(platform::StorageAccess::ReadWrite, &store), platform::kAudioAccessDenied);
  EXPECT_EQ(store, nullptr);

  // A held endpoint outlives its collection and enumerator.
  c.reset();
  // From here ep is the only reference this test holds, and it must still answer with the first
  // sink's identifier.
  e.reset();
  std::wstring id;
  EXPECT_EQ(ep->getId(&id), platform::kAudioOk);
  EXPECT_EQ(id, kSpeakerA);
}

// Twenty enumerations over four threads. List makes an enumerator of its own on each call, so what
// the threads share is the backend behind linuxAudio(). The reference list is taken before they
// start.
TEST_F(PulseEndpoints, ThreadsEnumerateAtTheSameTime) {
  const std::vector<Listed> expected = List(DataFlow::Render);
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < 4; ++t) {
    // The async policy forces real threads; the default one could run the work lazily inside
    // get(), one after the other.
    runs.push_back(std::async(std::launch::async, [&] {
      for (int k = 0; k < 5; ++k) {
        if (List(DataFlow::Render) != expected) return false;
      }
      return true;
    }));
  }
  for (size_t t = 0; t < runs.size(); ++t) EXPECT_TRUE(runs[t].get()) << "thread " << t;
}

// Without a reachable server every query fails with kAudioServiceNotRunning
// and gives nothing, and it comes back instead of hanging: a missing socket
// fails at once, a socket that never answers at the connection timeout.
TEST(PulseUnreachable, QueriesFailCleanly) {
  // A writable array, since mkdtemp replaces the six X characters in place.
  char pattern[] = "/tmp/sil-pulse-none.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string silentPath = dir + "/silent";
  const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path is 33 characters long, well within sun_path; snprintf would cut a longer one.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silentPath.c_str());
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections from the backlog without an accept() call, so a client
  // connects and then waits for a reply.
  ASSERT_EQ(listen(silent, 4), 0);  // accepts connections, never speaks

  const std::string addresses[] = {"unix:" + dir + "/missing", "unix:" + silentPath};
  for (size_t i = 0; i < std::size(addresses); ++i) {
    // Scoped to one round, so each address is undone before the next is set.
    PulseServerEnv env(addresses[i]);
    // Runs on a thread of its own so that this one can give up waiting after 20 s. Both queries
    // share that limit.
    auto run = std::async(std::launch::async, [] {
      platform::AudioResult list = 0, def = 0;
      const std::vector<Listed> render = List(DataFlow::Render, &list);
      // Only the result matters here; the identifier is dropped.
      DefaultId(DataFlow::Capture, Role::Console, &def);
      return std::make_tuple(list, def, render.size());
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "address " << i << " hung";
    const auto [list, def, count] = run.get();
    EXPECT_EQ(list, platform::kAudioServiceNotRunning) << "address " << i;
    EXPECT_EQ(def, platform::kAudioServiceNotRunning) << "address " << i;
    EXPECT_EQ(count, 0u) << "address " << i;
  }
  // Closing the socket leaves its file behind, and rmdir takes only an empty folder, so the file
  // is unlinked in between.
  close(silent);
  unlink(silentPath.c_str());
  rmdir(dir.c_str());
}

}  // namespace
