// Graphics adapter discovery against a simulated DXGI and display library.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capability/GpuVendor.h"
#include "capability/InstructionSet.h"
#include "capability/ProcessingDeviceList.h"
#include "platform/DisplayLibraryAbi.h"
#include "platform/Graphics.h"
#include "platform/sim/GraphicsWorld.h"

namespace {

using platform::sim::GraphicsWorld;
using platform::sim::SimAdapter;
using platform::sim::SimDisplayRecord;
using platform::sim::SimSendAnswer;

constexpr uint32_t kOtherVendor = 0x10DE;

// Widens the brand string one byte at a time. The loop variable is unsigned so that a byte above
// 0x7F is not sign-extended into a huge wchar_t.
std::wstring Brand() {
  std::wstring wide;
  for (unsigned char c : InstructionSet::BrandString()) wide.push_back(c);
  return wide;
}

SimAdapter VendorGpu(const std::wstring& description) {
  SimAdapter a;
  a.description = description;
  a.vendorId = kProductGpuVendorId;
  a.deviceId = 0x73BF;
  return a;
}

// One discovery against a world, with the invariants every discovery keeps.
struct Discovery {
  int32_t result = 0;
  ProcessingDeviceList list;
  std::string stdoutText;

  // Drops entry 0, the processor. The list must hold at least one entry, because begin() + 1 on an
  // empty vector is undefined.
  std::vector<std::wstring> gpuNames() const { return {list.names.begin() + 1, list.names.end()}; }
  std::vector<std::wstring> gpuLabels() const { return {list.labels.begin() + 1, list.labels.end()}; }
};

// Installs the world only for the one call, since the world is a local of the calling test and its
// pointer must not stay behind. The checks are EXPECT_ because gtest's ASSERT_ cannot be used in a
// function that returns a value.
Discovery Discover(GraphicsWorld& world) {
  Discovery d;
  platform::installGraphics(&world);
  testing::internal::CaptureStdout();
  d.result = EnumerateProcessingDevices(d.list);
  d.stdoutText = testing::internal::GetCapturedStdout();
  platform::installGraphics(nullptr);
  EXPECT_EQ(world.liveObjects(), 0) << "factory and adapters are released";
  EXPECT_EQ(d.list.names.size(), d.list.labels.size());
  EXPECT_GE(d.list.names.size(), 1u);
  // EXPECT_GE above does not stop the function, so an empty list still gets here and must not be
  // indexed.
  if (!d.list.names.empty()) {
    EXPECT_EQ(d.list.names[0], Brand());
    EXPECT_EQ(d.list.labels[0], L"CPU");
  }
  return d;
}

TEST(ProcessingDevices, OneVendorGpuInOneGroup) {
  GraphicsWorld world;
  world.displayLibraryPresent = true;
  // Both records have key 7, so they form one group, and that single group is matched with the
  // single adapter.
  world.records = {{7, 0, 0, -1}, {7, 0, 0, -1}};
  world.adapters = {VendorGpu(L"Vendor Graphics 780M")};
  // The answer belongs to adapter index 0, the first of the group: result 0, and a value with bit
  // 0x4000 set, which gives the label iGPU.
  world.sendAnswers[0] = SimSendAnswer{0, 0x4000};
  const Discovery d = Discover(world);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.gpuNames(), std::vector<std::wstring>{L"Vendor Graphics 780M"});
  EXPECT_EQ(d.gpuLabels(), std::vector<std::wstring>{L"iGPU"});
  // The context opened with argument 1 is what every later call receives.
  EXPECT_EQ(world.createCalls, 1);
  EXPECT_EQ(world.createConnect, 1);
  EXPECT_EQ(d.list.displayContext, static_cast<void*>(&world));
  ASSERT_EQ(world.contextsSeen.size(), 5u) << "three fetches while grouping, one record check, one request";
  for (void* context : world.contextsSeen) EXPECT_EQ(context, d.list.displayContext);
  EXPECT_EQ(world.sendIndices, std::vector<int32_t>{0});
  EXPECT_EQ(world.malformedSends, 0);
  EXPECT_EQ(world.uncalledEntryCalls, 0);
  ASSERT_EQ(world.deviceTests.size(), 1u);
  EXPECT_EQ(world.deviceTests[0].featureLevel, platform::kFeatureLevel11_0);
  EXPECT_TRUE(world.devicesCreated.empty()) << "the Direct3D test keeps no device";
  EXPECT_EQ(d.stdoutText, "");
}

TEST(ProcessingDevices, GroupsStartAtEveryChangeOfKey) {
  GraphicsWorld world;
  world.displayLibraryPresent = true;
  // Keys by adapter index; a leading run with key 0 yields no group.
  const int32_t keys[] = {0, 0, 5, 5, 7, 5, 5, 9};
  for (int32_t key : keys) world.records.push_back({key, 0, 0, -1});
  const Discovery d = Discover(world);
  EXPECT_EQ(d.result, 1);
  // Each entry is the index where a run begins: 5 at 2, 7 at 4, 5 again at 5, 9 at 7. The second
  // run of 5 is a group of its own, so keys are compared with their neighbour and not looked up
  // among earlier groups.
  EXPECT_EQ(d.list.groupIndices, (std::vector<int32_t>{2, 4, 5, 7}));
  EXPECT_EQ(d.list.names.size(), 1u) << "no DXGI adapter";
}

// One discovery scenario: what the world holds and what the list must show.
struct Scenario {
  const char* name;
  std::function<void(GraphicsWorld&)> setUp;
  // Expected names and labels leave out the processor, which Discover checks by itself.
  std::vector<std::wstring> names;
  std::vector<std::wstring> labels;
  int32_t result;
};

TEST(ProcessingDevices, AcceptanceAndLabels) {
  const SimDisplayRecord key1{1, 0, 0, -1};
  const SimDisplayRecord key2{2, 0, 0, -1};
  const SimDisplayRecord key3{3, 0, 0, -1};
  const Scenario scenarios[] = {
      {"two groups listed in DXGI order",
       [&](GraphicsWorld& w) {
         w.records = {key1, key2};
         w.adapters = {VendorGpu(L"A"), VendorGpu(L"B")};
         // The extra bit 0x1 shows that 0x4000 is tested as a bit and the value is not compared as
         // a whole. Index 0 has no scripted answer, and A comes out as dGPU.
         w.sendAnswers[1] = {0, 0x4000 | 0x1};
       },
       {L"A", L"B"}, {L"dGPU", L"iGPU"}, 1},
      {"another vendor first: the loop ends at the number of groups",
       [&](GraphicsWorld& w) {
         // One group allows one look at an adapter. The other vendor's adapter uses it up, so
         // "Vendor" is not listed, and the result is still 1.
         w.records = {key1};
         w.adapters = {VendorGpu(L"Other"), VendorGpu(L"Vendor")};
         w.adapters[0].vendorId = kOtherVendor;
       },
       {}, {}, 1},
      {"no Direct3D 12 at 11_0: later entries move up",
       [&](GraphicsWorld& w) {
         // B is refused in the middle; C then follows A directly, with no gap left in names or
         // labels.
         w.records = {key1, key2, key3};
         w.adapters = {VendorGpu(L"A"), VendorGpu(L"B"), VendorGpu(L"C")};
         w.adapters[1].device11_0Result = platform::kDxgiErrorUnsupported;
       },
       {L"A", L"C"}, {L"dGPU", L"dGPU"}, 1},
      {"S_FALSE from the Direct3D test is a success",
       [&](GraphicsWorld& w) {
         w.records = {key1};
         w.adapters = {VendorGpu(L"A")};
         // S_FALSE is a non-negative HRESULT, so a test for equality with S_OK would wrongly drop
         // this adapter.
         w.adapters[0].device11_0Result = platform::kSFalse;
       },
       {L"A"}, {L"dGPU"}, 1},
      {"exclusion needs bit 0 in both words",
       [&](GraphicsWorld& w) {
         // Record 3 has 0x3 and 0xFFFFFFFE: they share bit 1 but the second word lacks bit 0, so
         // the adapter stays. Record 4 has 0xFF and 0x1, which share bit 0, so it is left out. A
         // test for any common bit would drop record 3 too.
         w.records = {{1, 1, 1, -1}, {2, 1, 0, -1}, {3, 0x3, 0xFFFFFFFE, -1}, {4, 0xFF, 0x1, -1}};
         w.adapters = {VendorGpu(L"both"), VendorGpu(L"A only"), VendorGpu(L"B bit 1"), VendorGpu(L"both again")};
       },
       {L"A only", L"B bit 1"}, {L"dGPU", L"dGPU"}, 1},
      {"a failing request labels the adapter dGPU",
       [&](GraphicsWorld& w) {
         w.records = {key1};
         w.adapters = {VendorGpu(L"A")};
         // The value carries the iGPU bit, but the result is -1, so the value must not be used.
         w.sendAnswers[0] = {-1, 0x4000};
       },
       {L"A"}, {L"dGPU"}, 1},
      {"the request goes to the group's first adapter index",
       [&](GraphicsWorld& w) {
         // The groups start at 0 and 3. B is the second adapter, yet its request must carry index
         // 3; asking index 1 would miss the scripted answer and label it dGPU.
         w.records = {key1, key1, key1, key2};
         w.adapters = {VendorGpu(L"A"), VendorGpu(L"B")};
         w.sendAnswers[3] = {0, 0x4000};
       },
       {L"A", L"B"}, {L"dGPU", L"iGPU"}, 1},
      {"no display library: processor alone",
       [&](GraphicsWorld& w) {
         // The record and adapter would give a listing if the library were there, so its absence
         // alone empties the list. This counts as success, unlike the missing factory below, which
         // gives -1.
         w.displayLibraryPresent = false;
         w.records = {key1};
         w.adapters = {VendorGpu(L"A")};
       },
       {}, {}, 1},
      {"no DXGI factory",
       [&](GraphicsWorld& w) {
         w.createFactoryResult = platform::kEFail;
         w.records = {key1};
         w.adapters = {VendorGpu(L"A")};
       },
       {}, {}, -1},
      {"EnumAdapters failing otherwise ends the loop",
       [&](GraphicsWorld& w) {
         w.records = {key1, key2};
         w.adapters = {VendorGpu(L"A"), VendorGpu(L"B")};
         // A is already listed when the enumeration at index 1 fails; it is kept and the result
         // stays 1.
         w.failEnumAt = 1;
       },
       {L"A"}, {L"dGPU"}, 1},
      {"a record that cannot be fetched again is not listed",
       [&](GraphicsWorld& w) {
         // The last field lets this record be read while grouping but not in the later check. Its
         // group still counts and still pairs with A, so B is matched with the second group and
         // listed.
         w.records = {{1, 0, 0, 1}, key2};
         w.adapters = {VendorGpu(L"A"), VendorGpu(L"B")};
       },
       {L"B"}, {L"dGPU"}, 1},
      {"a failed open keeps the null context and goes on",
       [&](GraphicsWorld& w) {
         // The iGPU label proves that the request was sent and its answer used, even though the
         // open failed and the context is null.
         w.createLeavesContextNull = true;
         w.createResult = -1;
         w.records = {key1};
         w.adapters = {VendorGpu(L"A")};
         w.sendAnswers[0] = {0, 0x4000};
       },
       {L"A"}, {L"iGPU"}, 1},
      {"a description fills all 127 characters",
       [&](GraphicsWorld& w) {
         w.records = {key1};
         // DXGI's description field has 128 characters including the terminator, which leaves 127
         // of the 200.
         w.adapters = {VendorGpu(std::wstring(200, L'd'))};
       },
       {std::wstring(127, L'd')}, {L"dGPU"}, 1},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    GraphicsWorld world;
    world.displayLibraryPresent = true;
    // Runs after the display library is switched on, so that a scenario can switch it off again.
    s.setUp(world);
    const Discovery d = Discover(world);
    EXPECT_EQ(d.result, s.result);
    EXPECT_EQ(d.gpuNames(), s.names);
    EXPECT_EQ(d.gpuLabels(), s.labels);
    EXPECT_EQ(world.malformedSends, 0);
    EXPECT_EQ(d.stdoutText, "");
  }
}

TEST(ProcessingDevices, MissingEntryPointStopsDiscovery) {
  const char* names[] = {platform::kPvxMainControlCreate, platform::kPvxMainControlDestroy,
                         platform::kPvxDisplayModesGet,   platform::kPvxGraphicsVersionsGet,
                         platform::kPvxAdapterInfoGet,    platform::kPvxSend};
  for (const char* missing : names) {
    SCOPED_TRACE(missing);
    GraphicsWorld world;
    world.displayLibraryPresent = true;
    // Takes away one name per round, which shows that each of the six is required by itself.
    world.missingEntryPoints = {missing};
    world.records = {{1, 0, 0, -1}};
    world.adapters = {VendorGpu(L"A")};
    const Discovery d = Discover(world);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.stdoutText, "PVX's API is missing!\n");
    EXPECT_EQ(d.list.names.size(), 1u);
    // No context has been opened, so all entry points are resolved before the first of them is
    // called.
    EXPECT_EQ(world.createCalls, 0);
  }
}

TEST(ProcessingDevicesLinux, ProcessorAlone) {
  // Clears whatever an earlier test may have installed, so discovery runs with no simulated world.
  platform::installGraphics(nullptr);
  ProcessingDeviceList list;
  EXPECT_EQ(EnumerateProcessingDevices(list), 1);
  ASSERT_EQ(list.names.size(), 1u);
  EXPECT_EQ(list.labels, std::vector<std::wstring>{L"CPU"});
  EXPECT_TRUE(list.groupIndices.empty());
}

}  // namespace
