// The simulated audio world answers as the interface promises: listings in
// order and filtered by state, defaults per role, every injected failure
// reaching exactly its call, and live counts that expose held references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Audio.h"
#include "platform/sim/AudioWorld.h"

namespace {

using platform::AudioResult;
using platform::DataFlow;
using platform::EndpointCollectionRef;
using platform::EndpointEnumeratorRef;
using platform::EndpointRef;
using platform::PropertyStoreRef;
using platform::PropertyValue;
using platform::Role;
using platform::sim::AudioWorld;
using platform::sim::SimEndpoint;

// Exercises the simulated audio world through the platform's own interfaces: enumerator,
// collection, endpoint, property store. The helpers build endpoints and walk those interfaces,
// while the fixture fills one world with five endpoints for the listing, default and live-count
// tests. The injected-failure test builds a separate world per case, so that nothing programmed in
// one case leaks into the next. The last test takes no fixture and covers only installing and
// removing a world as the process's audio backend.
SimEndpoint Make(const std::wstring& id, const std::wstring& name, DataFlow flow,
                 uint32_t state = platform::kDeviceStateActive) {
  SimEndpoint e;
  e.id = id;
  e.friendlyName = name;
  e.flow = flow;
  e.state = state;
  return e;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed creation is
// therefore recorded, but the reference is still returned to the caller.
EndpointEnumeratorRef Enumerator(AudioWorld& world) {
  EndpointEnumeratorRef e;
  EXPECT_EQ(world.createEnumerator(&e), platform::kAudioOk);
  return e;
}

// The enumerator is a temporary that is gone once its statement ends, so the collection has to
// stay usable without it. The mask selects the device states to list, and the ids come back in
// collection order.
std::vector<std::wstring> Ids(AudioWorld& world, DataFlow flow, uint32_t mask) {
  EndpointCollectionRef c;
  EXPECT_EQ(Enumerator(world)->enumAudioEndpoints(flow, mask, &c), platform::kAudioOk);
  uint32_t count = 0;
  EXPECT_EQ(c->getCount(&count), platform::kAudioOk);
  std::vector<std::wstring> ids;
  for (uint32_t i = 0; i < count; ++i) {
    EndpointRef ep;
    std::wstring id;
    EXPECT_EQ(c->item(i, &ep), platform::kAudioOk);
    EXPECT_EQ(ep->getId(&id), platform::kAudioOk);
    ids.push_back(id);
  }
  return ids;
}

// Hands the lookup's result out through the pointer and returns an empty string when no endpoint
// came back, so a caller can check both the result and the id of a missing default.
std::wstring DefaultId(AudioWorld& world, DataFlow flow, Role role, AudioResult* result) {
  EndpointRef ep;
  *result = Enumerator(world)->getDefaultAudioEndpoint(flow, role, &ep);
  std::wstring id;
  if (ep) ep->getId(&id);
  return id;
}

class AudioWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two flows are interleaved and one endpoint of each is not active. A listing that ignored
    // flow or state would therefore show extra ids. No default is set here; the tests that need
    // one set it.
    world.addEndpoint(Make(L"spk1", L"Speakers (Realtek)", DataFlow::Render));
    world.addEndpoint(Make(L"mic1", L"Microphone (USB)", DataFlow::Capture));
    world.addEndpoint(Make(L"spk2", L"HDMI", DataFlow::Render, platform::kDeviceStateUnplugged));
    world.addEndpoint(Make(L"spk3", L"Headset", DataFlow::Render));
    world.addEndpoint(Make(L"mic2", L"Line In", DataFlow::Capture, platform::kDeviceStateDisabled));
  }
  AudioWorld world;
};

TEST_F(AudioWorldTest, ListsInOrderFilteredByState) {
  EXPECT_EQ(Ids(world, DataFlow::Render, platform::kDeviceStateActive),
            (std::vector<std::wstring>{L"spk1", L"spk3"}));
  EXPECT_EQ(Ids(world, DataFlow::Render, platform::kDeviceStateMaskAll),
            (std::vector<std::wstring>{L"spk1", L"spk2", L"spk3"}));
  EXPECT_EQ(Ids(world, DataFlow::Capture, platform::kDeviceStateActive),
            (std::vector<std::wstring>{L"mic1"}));
  // Updating keeps the position; removing takes the endpoint out.
  SimEndpoint renamed = *world.endpoint(L"spk1");
  // The endpoint was read as a copy, so the new name reaches the world only when addEndpoint puts
  // it back under the same id.
  renamed.friendlyName = L"Renamed";
  world.addEndpoint(renamed);
  world.removeEndpoint(L"spk3");
  EXPECT_EQ(Ids(world, DataFlow::Render, platform::kDeviceStateMaskAll),
            (std::vector<std::wstring>{L"spk1", L"spk2"}));
  EXPECT_EQ(world.endpoint(L"spk1")->friendlyName, L"Renamed");
  EXPECT_FALSE(world.endpoint(L"spk3").has_value());
}

TEST_F(AudioWorldTest, DefaultsPerFlowAndRole) {
  // The call without a role covers Console and Multimedia, as the table expects, and the next line
  // then points Communications alone at spk3.
  world.setDefault(DataFlow::Render, L"spk1");
  world.setDefault(DataFlow::Render, Role::Communications, L"spk3");
  // Capture gets no Multimedia default at all, so the table expects not found there, the same
  // answer as for the disabled mic2.
  world.setDefault(DataFlow::Capture, Role::Console, L"mic1");
  world.setDefault(DataFlow::Capture, Role::Communications, L"mic2");  // disabled: no default
  const struct {
    DataFlow flow;
    Role role;
    AudioResult result;
    std::wstring id;
  } cases[] = {
      {DataFlow::Render, Role::Console, platform::kAudioOk, L"spk1"},
      {DataFlow::Render, Role::Multimedia, platform::kAudioOk, L"spk1"},
      {DataFlow::Render, Role::Communications, platform::kAudioOk, L"spk3"},
      {DataFlow::Capture, Role::Console, platform::kAudioOk, L"mic1"},
      {DataFlow::Capture, Role::Multimedia, platform::kAudioNotFound, L""},
      {DataFlow::Capture, Role::Communications, platform::kAudioNotFound, L""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    AudioResult r = 0;
    EXPECT_EQ(DefaultId(world, cases[i].flow, cases[i].role, &r), cases[i].id) << "case " << i;
    EXPECT_EQ(r, cases[i].result) << "case " << i;
  }
  // A default of the other flow's identifier is no default.
  world.setDefault(DataFlow::Render, Role::Console, L"mic1");
  AudioResult r = 0;
  DefaultId(world, DataFlow::Render, Role::Console, &r);
  EXPECT_EQ(r, platform::kAudioNotFound);
}

// Each injected failure makes its own call fail with the injected result and
// leaves the out argument empty, while the calls before it still succeed.
TEST_F(AudioWorldTest, InjectedFailuresReachTheirCall) {
  // The stages stand in the order the loop below reaches them. kName is not a failing call: no
  // check passes it, so in those cases every call must succeed and only the type and text of the
  // name differ.
  enum Stage { kCreate, kDefault, kEnum, kItem, kGetId, kOpenStore, kGetValue, kName };
  const AudioResult kInjected = static_cast<AudioResult>(0x88890004);
  // Per-endpoint failures are fields of the endpoint; the others are calls.
  const struct {
    Stage stage;
    AudioResult SimEndpoint::*field;  // null for whole-call failures and kName
    PropertyValue::Type nameType;     // for kName: the value type that comes back
  } cases[] = {
      {kCreate, nullptr, PropertyValue::Type::String},
      {kDefault, nullptr, PropertyValue::Type::String},
      {kEnum, nullptr, PropertyValue::Type::String},
      {kItem, &SimEndpoint::itemResult, PropertyValue::Type::String},
      {kGetId, &SimEndpoint::getIdResult, PropertyValue::Type::String},
      {kOpenStore, &SimEndpoint::openStoreResult, PropertyValue::Type::String},
      {kGetValue, &SimEndpoint::getValueResult, PropertyValue::Type::String},
      {kName, nullptr, PropertyValue::Type::Empty},
      {kName, nullptr, PropertyValue::Type::Other},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    AudioWorld w;
    w.addEndpoint(Make(L"spk1", L"Speakers", DataFlow::Render));
    w.addEndpoint(Make(L"spk2", L"Other", DataFlow::Render));
    w.setDefault(DataFlow::Render, L"spk1");
    // Programming an endpoint means copying it out, changing the copy and adding it again. The
    // pointer to member picks the one result field to spoil; where it is null, only the name type
    // is written.
    SimEndpoint programmed = *w.endpoint(L"spk1");
    if (cases[i].field != nullptr) programmed.*cases[i].field = kInjected;
    programmed.nameType = cases[i].nameType;
    w.addEndpoint(programmed);
    if (cases[i].stage == kCreate) w.failCreateEnumerator(kInjected);
    if (cases[i].stage == kDefault) w.failGetDefaultAudioEndpoint(DataFlow::Render, Role::Console, kInjected);
    if (cases[i].stage == kEnum) w.failEnumAudioEndpoints(DataFlow::Render, kInjected);
    const Stage stage = cases[i].stage;
    // Compares a call's result with what the case wants at that stage, but returns whether the
    // call really succeeded. For the kItem case, create, default and enum must be OK and item must
    // give the injected result; the false returned then leads to the checks on the empty out
    // argument.
    const auto expect = [&](Stage at, AudioResult r) {
      EXPECT_EQ(r, at == stage ? kInjected : platform::kAudioOk) << "case " << i << " stage " << at;
      return r == platform::kAudioOk;
    };

    EndpointEnumeratorRef e;
    if (!expect(kCreate, w.createEnumerator(&e))) {
      EXPECT_EQ(e, nullptr) << "case " << i;
      continue;
    }
    EndpointRef def;
    // A failed default does not end the case, because the enumeration that follows does not use
    // it. The later calls must then still succeed. The same goes for a failed getId further down.
    if (!expect(kDefault, e->getDefaultAudioEndpoint(DataFlow::Render, Role::Console, &def))) {
      EXPECT_EQ(def, nullptr) << "case " << i;
    }
    EndpointCollectionRef c;
    if (!expect(kEnum, e->enumAudioEndpoints(DataFlow::Render, platform::kDeviceStateActive, &c))) {
      EXPECT_EQ(c, nullptr) << "case " << i;
      continue;
    }
    EndpointRef ep;
    if (!expect(kItem, c->item(0, &ep))) {
      EXPECT_EQ(ep, nullptr) << "case " << i;
      EndpointRef next;  // only the programmed endpoint fails
      EXPECT_EQ(c->item(1, &next), platform::kAudioOk) << "case " << i;
      continue;
    }
    // Starts with text in it, so that an empty string after a failure proves the call cleared it.
    // The property value below is prefilled for the same reason.
    std::wstring id = L"stale";
    if (!expect(kGetId, ep->getId(&id))) {
      EXPECT_TRUE(id.empty()) << "case " << i;
    }
    PropertyStoreRef store;
    if (!expect(kOpenStore, ep->openPropertyStore(platform::StorageAccess::Read, &store))) {
      EXPECT_EQ(store, nullptr) << "case " << i;
      continue;
    }
    PropertyValue v;
    v.type = PropertyValue::Type::String;
    v.text = L"stale";
    if (!expect(kGetValue, store->getValue(platform::PropertyKey::DeviceFriendlyName, &v))) {
      EXPECT_EQ(v.type, PropertyValue::Type::Empty) << "case " << i;
      EXPECT_TRUE(v.text.empty()) << "case " << i;
      continue;
    }
    EXPECT_EQ(v.type, cases[i].nameType) << "case " << i;
    // The endpoint is still named Speakers in the kName cases, so a value of another type must
    // come back without that text.
    EXPECT_EQ(v.text, cases[i].nameType == PropertyValue::Type::String ? L"Speakers" : L"") << "case " << i;
  }
}

TEST_F(AudioWorldTest, LiveCountsFollowHeldReferences) {
  // Declared outside the block so that it outlives every other reference and is the one endpoint
  // still counted afterwards.
  EndpointRef kept;
  {
    EndpointEnumeratorRef e = Enumerator(world);
    EndpointCollectionRef c;
    ASSERT_EQ(e->enumAudioEndpoints(DataFlow::Render, platform::kDeviceStateActive, &c), platform::kAudioOk);
    EndpointRef first, second;
    ASSERT_EQ(c->item(0, &first), platform::kAudioOk);
    // Item 1 of the active render endpoints is spk3, because the unplugged spk2 is filtered out.
    ASSERT_EQ(c->item(1, &second), platform::kAudioOk);
    PropertyStoreRef store;
    ASSERT_EQ(first->openPropertyStore(platform::StorageAccess::Read, &store), platform::kAudioOk);
    EXPECT_EQ(world.liveEnumerators(), 1);
    EXPECT_EQ(world.liveCollections(), 1);
    EXPECT_EQ(world.liveEndpoints(), 2);
    EXPECT_EQ(world.livePropertyStores(), 1);
    // Three references are now held on two endpoint objects: kept on spk3, first and second both
    // on spk1. The count stays at 2, so it counts objects and not references.
    kept = second;
    second = first;  // replacing a held reference releases the old one
    EXPECT_EQ(world.liveEndpoints(), 2);
  }
  EXPECT_EQ(world.liveEnumerators(), 0);
  EXPECT_EQ(world.liveCollections(), 0);
  EXPECT_EQ(world.liveEndpoints(), 1);
  EXPECT_EQ(world.livePropertyStores(), 0);
  EXPECT_EQ(world.calls(platform::sim::AudioCall::Item), 2);

  // A held endpoint follows changes to its endpoint and survives its removal.
  SimEndpoint failing = *world.endpoint(L"spk3");
  // The failure is programmed after kept was obtained, so seeing it through kept shows that the
  // reference reads the current settings and not a snapshot.
  failing.getIdResult = platform::kAudioFail;
  world.addEndpoint(failing);
  std::wstring id;
  EXPECT_EQ(kept->getId(&id), platform::kAudioFail);
  failing.getIdResult = platform::kAudioOk;
  world.addEndpoint(failing);
  // The result is set back to OK before the removal, since the removed endpoint goes on answering
  // through kept with its last settings.
  world.removeEndpoint(L"spk3");
  EXPECT_EQ(kept->getId(&id), platform::kAudioOk);
  EXPECT_EQ(id, L"spk3");
  kept.reset();
  EXPECT_EQ(world.liveEndpoints(), 0);
}

TEST(AudioWorldInstall, ReplacesTheLinuxBackendUntilRestored) {
  AudioWorld world;
  // The world is a local whose address is installed, so it has to be taken out again before it
  // goes out of scope. Installing null brings back the Linux backend.
  platform::installAudio(&world);
  EXPECT_EQ(&platform::audio(), &world);
  platform::installAudio(nullptr);
  EXPECT_EQ(&platform::audio(), &platform::linuxAudio());
}

}  // namespace
