// Listing the endpoints of each direction over the simulated audio world.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "SILonnxLib.h"
#include "devices/StreamingMarker.h"

namespace {

using platform::DataFlow;
using platform::sim::SimEndpoint;

// A name counts as streaming when this text begins at its first bracket. Appended to "Orvane
// Virtual Speaker " it gives a streaming name; appended to "Headset (Bus 2) " it does not, because
// "(Bus 2)" opens first.
constexpr wchar_t kMarker[] = L"(Orvane Streaming Audio Device)";

// Caller buffers of 128 characters for n endpoints, prefilled so that an
// untouched entry shows.
struct Buffers {
  // The pointers in names and ids refer to the inner vectors of the two stores, so the stores must
  // not be resized later, and a copied Buffers would still point into the original. defaultId
  // starts as "previous", which lets a test tell a buffer left alone from one that was emptied.
  explicit Buffers(size_t n) : nameStore(n, std::vector<wchar_t>(kNameChars, L'\0')),
                               idStore(n, std::vector<wchar_t>(kNameChars, L'\0')) {
    for (size_t i = 0; i < n; ++i) names.push_back(nameStore[i].data()), ids.push_back(idStore[i].data());
    std::wcscpy(defaultId, L"previous");
  }
  std::vector<std::vector<wchar_t>> nameStore, idStore;
  std::vector<wchar_t*> names, ids;
  wchar_t defaultId[kNameChars];
};

// The helpers call the engine directly and hand back its result. No buffer length is passed, so a
// test must supply at least as many entries as endpoints can be listed.
class EndpointListing : public EngineFixture {
 protected:
  int listOutputs(Buffers& b, int* count) {
    // The engine takes a uint32_t pointer, while the tests keep an int so that -1 can mark a count
    // nobody wrote. Access through the unsigned counterpart of a type is allowed by the language.
    return GetEngine()->EnumerateOutputEndpoints(reinterpret_cast<uint32_t*>(count), b.names.data(), b.ids.data(),
                                                 b.defaultId);
  }
  int listInputs(Buffers& b, int* count) {
    return GetEngine()->EnumerateInputEndpoints(reinterpret_cast<uint32_t*>(count), b.names.data(), b.ids.data(),
                                                b.defaultId);
  }
};

// Matching is case-sensitive and needs the closing bracket, but text after it does no harm: the
// trailing " 2" at index 2 still matches. At index 3 the first bracket opens "(HD Audio)", so the
// marker further on is not considered.
TEST(StreamingMarker, OnlyTheTextFromTheFirstBracketCounts) {
  struct Case { const wchar_t* name; bool streaming; };
  const Case cases[] = {
      {L"Orvane Virtual Speaker (Orvane Streaming Audio Device)", true},
      {L"(Orvane Streaming Audio Device)", true},
      {L"Speaker (Orvane Streaming Audio Device) 2", true},
      {L"Speaker (HD Audio) (Orvane Streaming Audio Device)", false},
      {L"Orvane Streaming Audio Device", false},
      {L"Speaker (Orvane Streaming Audio", false},
      {L"Speaker (orvane streaming audio device)", false},
      {L"", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(IsStreamingEndpointName(cases[i].name), cases[i].streaming) << "case " << i;
  }
}

TEST_F(EndpointListing, StreamingEndpointsAreLeftOut) {
  addEndpoint(DataFlow::Render, L"spk-a", L"Speakers (HD Audio)");
  addEndpoint(DataFlow::Render, L"virt", std::wstring(L"Orvane Virtual Speaker ") + kMarker);
  // The marker is present but is not the text from the first bracket, so this endpoint must be
  // listed.
  addEndpoint(DataFlow::Render, L"spk-b", std::wstring(L"Headset (Bus 2) ") + kMarker);
  addEndpoint(DataFlow::Capture, L"mic", L"Microphone");
  Buffers b(4);
  int count = -1;
  EXPECT_EQ(listOutputs(b, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::wstring(b.names[0]), L"Speakers (HD Audio)");
  EXPECT_EQ(std::wstring(b.ids[0]), L"spk-a");
  // spk-b is third in the collection yet lands in entry 1: listed endpoints are packed without
  // gaps, and entry 2 stays as it was prefilled.
  EXPECT_EQ(std::wstring(b.names[1]), std::wstring(L"Headset (Bus 2) ") + kMarker);
  EXPECT_EQ(std::wstring(b.ids[1]), L"spk-b");
  EXPECT_EQ(b.names[2][0], L'\0');
  CSILonnxLib& e = engine();
  EXPECT_EQ(e.outputCount, 3u) << "the collection's count includes the streaming endpoint";
  // The engine's own lists hold just the listed endpoints, so outputCount (3) must not be used as
  // the bound for indexing outputIds (2).
  EXPECT_EQ(e.outputIds, (std::vector<std::wstring>{L"spk-a", L"spk-b"}));
  EXPECT_EQ(e.outputNames.size(), 2u);
  EXPECT_TRUE(e.outputStreamingEndpoint);
  EXPECT_TRUE(e.inputIds.empty()) << "one direction at a time";
}

// An entry holds 128 characters, which leaves 127 for text and one for the terminator. The
// 200-character strings therefore lose their last 73 characters.
TEST_F(EndpointListing, LongNamesAndIdentifiersAreCutTo127) {
  const std::wstring longName(200, L'n');
  const std::wstring longId(200, L'i');
  addEndpoint(DataFlow::Capture, longId, longName);
  world.setDefault(DataFlow::Capture, longId);
  Buffers b(1);
  int count = 0;
  listInputs(b, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::wstring(b.names[0]), longName.substr(0, 127));
  EXPECT_EQ(std::wstring(b.ids[0]), longId.substr(0, 127));
  EXPECT_EQ(std::wstring(b.defaultId), longId.substr(0, 127));
  // The engine's default identifier is cut like the caller's, while inputIds keeps all 200
  // characters. For such a long identifier the two do not compare equal.
  EXPECT_EQ(std::wstring(engine().inputDefaultId), longId.substr(0, 127));
  EXPECT_EQ(engine().inputIds[0], longId) << "the engine keeps the whole identifier";
}

// An endpoint whose identifier, store or name cannot be read is skipped and
// takes no index; the default index counts listed endpoints.
TEST_F(EndpointListing, UnreadableEndpointsTakeNoIndex) {
  struct Skip { const wchar_t* id; void (*spoil)(SimEndpoint&); };
  const Skip skips[] = {
      {L"bad-item", [](SimEndpoint& e) { e.itemResult = platform::kAudioFail; }},
      {L"bad-id", [](SimEndpoint& e) { e.getIdResult = platform::kAudioFail; }},
      {L"bad-store", [](SimEndpoint& e) { e.openStoreResult = platform::kAudioFail; }},
      {L"bad-value", [](SimEndpoint& e) { e.getValueResult = platform::kAudioFail; }},
      {L"empty-name", [](SimEndpoint& e) { e.nameType = platform::PropertyValue::Type::Empty; }},
      {L"other-name", [](SimEndpoint& e) { e.nameType = platform::PropertyValue::Type::Other; }},
  };
  addEndpoint(DataFlow::Render, L"first", L"First");
  for (const Skip& s : skips) {
    SimEndpoint e;
    e.id = s.id;
    e.friendlyName = L"Spoilt";
    e.flow = DataFlow::Render;
    s.spoil(e);
    world.addEndpoint(e);
  }
  addEndpoint(DataFlow::Render, L"last", L"Last");
  world.setDefault(DataFlow::Render, L"last");
  // There is room for all eight endpoints, so listing a spoilt one by mistake would show as a
  // wrong count and not as a write past the buffers.
  Buffers b(8);
  int count = 0;
  listOutputs(b, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::wstring(b.ids[0]), L"first");
  EXPECT_EQ(std::wstring(b.ids[1]), L"last");
  // "last" is at position 7 in the collection but is the second one listed, so the default index
  // is 1. It matches the entries of ids, not the positions in the collection.
  EXPECT_EQ(engine().outputDefaultIndex, 1);
  EXPECT_EQ(std::wstring(b.defaultId), L"last");
  EXPECT_TRUE(engine().defaultRender);
}

TEST_F(EndpointListing, DefaultThatIsAStreamingEndpoint) {
  addEndpoint(DataFlow::Render, L"spk", L"Speakers");
  addEndpoint(DataFlow::Render, L"virt", std::wstring(L"Virtual ") + kMarker);
  addEndpoint(DataFlow::Capture, L"mic", L"Microphone");
  addEndpoint(DataFlow::Capture, L"vmic", std::wstring(L"Virtual ") + kMarker);
  world.setDefault(DataFlow::Render, L"virt");
  world.setDefault(DataFlow::Capture, L"vmic");
  // With the flag set, a missing selection can only come from the default being a streaming
  // endpoint.
  engine().useDefaultOutput = true;
  Buffers out(2), in(2);
  int count = 0;
  listOutputs(out, &count);
  listInputs(in, &count);
  // Output and input listings differ here. After an output listing with no usable default,
  // defaultId still holds whatever the caller had in it.
  EXPECT_EQ(std::wstring(out.defaultId), L"previous") << "the output buffer keeps its content";
  EXPECT_EQ(std::wstring(in.defaultId), L"") << "the input buffer is emptied first";
  CSILonnxLib& e = engine();
  // An index of 0 does not prove that a default was found; defaultRender tells the two cases
  // apart.
  EXPECT_EQ(e.outputDefaultIndex, 0);
  EXPECT_FALSE(e.defaultRender);
  EXPECT_FALSE(e.selectedRender) << "a streaming default is never selected";
  EXPECT_FALSE(e.spkrEndpointFound);
}

TEST_F(EndpointListing, DefaultIndexAndSelectionFollowTheDefault) {
  addEndpoint(DataFlow::Capture, L"mic-1", L"Mic 1");
  addEndpoint(DataFlow::Capture, L"mic-2", L"Mic 2");
  world.setDefault(DataFlow::Capture, L"mic-2");
  CSILonnxLib& e = engine();
  Buffers b(2);
  int count = 0;
  listInputs(b, &count);
  EXPECT_EQ(e.inputDefaultIndex, 1);
  EXPECT_EQ(std::wstring(b.defaultId), L"mic-2");
  EXPECT_FALSE(e.selectedCapture) << "no selection without the use-default flag";
  EXPECT_FALSE(e.micEndpointFound);

  // The flag takes effect at the next listing, which is why the endpoints are listed again before
  // the selection is checked.
  e.useDefaultInput = true;
  listInputs(b, &count);
  ASSERT_TRUE(e.selectedCapture);
  std::wstring id;
  e.selectedCapture->getId(&id);
  EXPECT_EQ(id, L"mic-2");
  EXPECT_TRUE(e.micEndpointFound);

  // The default moves to an unlisted endpoint: the last default stays.
  world.setDefault(DataFlow::Capture, L"");
  listInputs(b, &count);
  // A listing that finds no default leaves the engine's index and identifier alone, so they can be
  // older than the lists beside them.
  EXPECT_EQ(e.inputDefaultIndex, 1);
  EXPECT_EQ(std::wstring(e.inputDefaultId), L"mic-2");
  EXPECT_EQ(std::wstring(b.defaultId), L"");
}

TEST_F(EndpointListing, NothingToList) {
  Buffers b(1);
  int count = 42;
  EXPECT_EQ(listOutputs(b, &count), 0);
  // The result is 0 here and also when enumeration fails below, so a caller must set the count
  // beforehand to notice that nothing was listed.
  EXPECT_EQ(count, 42) << "no active endpoint leaves the count as the caller set it";

  addEndpoint(DataFlow::Render, L"spk", L"Speakers");
  world.failEnumAudioEndpoints(DataFlow::Render, platform::kAudioServiceNotRunning);
  engine().useDefaultOutput = true;
  EXPECT_EQ(listOutputs(b, &count), 0);
  EXPECT_EQ(count, 42);
  EXPECT_TRUE(engine().outputIds.empty());
  EXPECT_FALSE(engine().renderCollection);

  // Only inactive endpoints.
  world.failEnumAudioEndpoints(DataFlow::Render, platform::kAudioOk);
  // This reuses the identifier of the active endpoint added above and relies on taking its place:
  // an active "spk" still present would turn the count from 42 into 1.
  SimEndpoint off;
  off.id = L"spk";
  off.friendlyName = L"Speakers";
  off.state = platform::kDeviceStateUnplugged;
  world.addEndpoint(off);
  EXPECT_EQ(listOutputs(b, &count), 0);
  EXPECT_EQ(count, 42);
}

TEST_F(EndpointListing, ExportsHandTheirArgumentsOn) {
  addEndpoint(DataFlow::Capture, L"mic", L"Microphone");
  addEndpoint(DataFlow::Render, L"spk", L"Speakers");
  world.setDefault(DataFlow::Render, L"spk");
  Buffers b(1);
  int count = 0;
  EXPECT_EQ(GetAudioOutputDevices(&count, b.names.data(), b.ids.data(), b.defaultId), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::wstring(b.defaultId), L"spk");
  // The arrays and the default buffer may be null when only the count is wanted. The engine still
  // fills its own list, as inputIds shows.
  EXPECT_EQ(GetAudioInputDevices(&count, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(engine().inputIds, std::vector<std::wstring>{L"mic"});
}

}  // namespace
