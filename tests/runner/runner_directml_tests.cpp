// The DirectML path of both initialisers on simulated adapters, with the
// runtime's provider table replaced so that appending can be accepted or
// refused: library version rule, adapter choice, the 11_0 retry, the CPU
// fallback and their log lines, and that every temporary is released.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DTLN-onnx.h"
#include "FakeOrtApi.h"
#include "RunnerTestSupport.h"
#include "TraceCapture.h"
#include "capability/GpuVendor.h"
#include "platform/sim/GraphicsWorld.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Puts a simulated graphics world and a fake runtime table under each test. Models still load and
// run in the real runtime; only the provider append is simulated, so the tests need no GPU.
class DirectMLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    api_ = TestOrtApi(&error);
    ASSERT_NE(api_, nullptr) << error;
    fake_ = std::make_unique<FakeOrtApi>(api_);
    // Another vendor's adapter first, then the product's.
    platform::sim::SimAdapter other;
    other.description = L"Other GPU";
    other.vendorId = 0x10DE;
    other.deviceId = 0x1111;
    platform::sim::SimAdapter product;
    product.description = L"Sim GPU";
    product.vendorId = kProductGpuVendorId;
    product.deviceId = 0x73BF;
    // The order matters: the product's adapter is second in the enumeration but first in a list
    // filtered by vendor, so the tests can tell the two numberings apart.
    world_.adapters = {other, product};
    world_.directMLPresent = true;
    // Only a pointer is installed, so TearDown has to take it out before world_ is destroyed.
    platform::installGraphics(&world_);
    log_ = tmpfile();
  }
  void TearDown() override {
    platform::installGraphics(nullptr);
    if (log_) fclose(log_);
  }

  // The runner keeps using fake_'s table and log_, so it must not outlive the test body that holds
  // it.
  std::unique_ptr<DTLNRunner> Make(int type, bool useDirectML = true) {
    return std::make_unique<DTLNRunner>(useDirectML, fake_->table(), 512, 128, false, type, log_);
  }
  int32_t InitStln(DTLNRunner& r, int adapterNo) {
    return r.InitV1_0(TestModelPath("identity_stln_512").c_str(), nullptr, adapterNo);
  }

  const OrtApi* api_ = nullptr;
  std::unique_ptr<FakeOrtApi> fake_;
  platform::sim::GraphicsWorld world_;
  TraceCapture trace_;
  FILE* log_ = nullptr;
};

// The simulated append accepts at once, so a single queue at feature level 12_1 is expected, with
// no retry and nothing traced.
TEST_F(DirectMLTest, AcceptedProviderListsTheVendorsAdaptersAndReleasesTemporaries) {
  {
    auto runner = Make(kModelTypeSTLN);
    ASSERT_EQ(InitStln(*runner, 0), kRunnerOk);
    EXPECT_EQ(ReadLog(log_), "Adapter 1, DevId: 0x73bf, Sim GPU\nUsing DirectML Execution Provider.\n");
    EXPECT_THAT(trace_.lines(), IsEmpty());
    EXPECT_EQ(fake_->dmlAppends, 1);
    ASSERT_EQ(world_.queuesCreated.size(), 1u);
    EXPECT_EQ(world_.queuesCreated[0].device.adapter, 1);  // vAdapters[0] is enumeration index 1
    EXPECT_EQ(world_.queuesCreated[0].device.featureLevel, platform::kFeatureLevel12_1);
    EXPECT_EQ(world_.queuesCreated[0].desc.type, platform::kCommandListTypeCompute);
    // Checked while the runner is still alive: the initialiser itself must have released its
    // graphics objects, not the runner's destructor.
    EXPECT_EQ(world_.liveObjects(), 0);
    std::vector<float> in(128, 0.1f), out(128);
    // One hop through the finished runner shows that its session works, beyond initialising
    // without an error.
    EXPECT_EQ(runner->ProcessV1_0(in.data(), out.data()), kRunnerOk);
  }
  EXPECT_EQ(world_.directMLLoads(), 1);  // stays loaded for the process
}

TEST_F(DirectMLTest, AdapterNumberOutsideTheListIsRefusedBeforeAnySession) {
  // The filtered list holds one adapter, so 0 is the only valid number. 1 is the first past its
  // end, although the full enumeration does have an index 1.
  for (int adapterNo : {-1, 1, 7}) {
    SCOPED_TRACE(adapterNo);
    trace_.clear();
    auto runner = Make(kModelTypeSTLN);
    EXPECT_EQ(InitStln(*runner, adapterNo), kRunnerFailed);
    EXPECT_THAT(trace_.lines(), ElementsAre(L"Assertion failed:InitV1_0() - Invalid adapter requested"));
    EXPECT_EQ(runner->pSession_1, nullptr);
    EXPECT_EQ(world_.liveObjects(), 0);
  }
  // Without DirectML the number is ignored and no graphics call is made.
  auto cpu = Make(kModelTypeSTLN, false);
  rewind(log_);
  EXPECT_EQ(InitStln(*cpu, 7), kRunnerOk);
  // Nothing empties this list between the runs, so it also shows that the refused numbers above
  // led to no device test.
  EXPECT_THAT(world_.deviceTests, IsEmpty());
}

TEST_F(DirectMLTest, LibraryVersionRule) {
  const struct {
    uint16_t version[4];
    bool accepted;
    const wchar_t* text;
  } cases[] = {
      {{1, 12, 0, 0}, false, L"1.12.0.0"}, {{1, 9, 5, 0}, false, L"1.9.5.0"}, {{0, 99, 9, 9}, false, L"0.99.9.9"},
      {{1, 12, 1, 7}, true, nullptr},      {{1, 12, 2, 0}, true, nullptr},    {{1, 13, 0, 0}, true, nullptr},
      {{2, 0, 0, 0}, true, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    trace_.clear();
    std::copy(cases[i].version, cases[i].version + 4, world_.directMLVersion);
    // Taken for each case, so that loads kept by other cases do not affect the comparison below.
    const int loadsBefore = world_.directMLLoads();
    auto runner = Make(kModelTypeSTLN);
    const int32_t r = InitStln(*runner, 0);
    if (cases[i].accepted) {
      EXPECT_EQ(r, kRunnerOk);
      EXPECT_THAT(trace_.lines(), IsEmpty());
    } else {
      EXPECT_EQ(r, kRunnerMissingPointer);
      EXPECT_THAT(trace_.lines(),
                  ElementsAre(std::wstring(L"Requires DirectML.dll version > 1.12.1, got ") + cases[i].text,
                              L"Assertion failed:InitV1_0() - CreateDMLDevice failed"));
      EXPECT_EQ(world_.directMLLoads(), loadsBefore);  // a refused library is given back
    }
    EXPECT_EQ(world_.liveObjects(), 0);
  }
}

// Follows the appends through the attempts. {true, false} is refused at 12_1 and accepted at 11_0,
// which makes two appends. {true, true} is refused twice and ends on the processor. When the
// device could only be made at 11_0, one refusal is enough to fall back.
TEST_F(DirectMLTest, RefusalAt12_1IsRetriedAt11_0ThenFallsBackToTheCpu) {
  const struct {
    std::vector<bool> refusals;
    bool device12_1Fails;
    const char* log;
    int appends;
  } cases[] = {
      {{true, false}, false,
       "Adapter 1, DevId: 0x73bf, Sim GPU\nUsing DirectML Execution Provider with feature level 11_0.\n", 2},
      {{true, true}, false,
       "Adapter 1, DevId: 0x73bf, Sim GPU\nDirectML error! refused 2\nFalling back to CPU execution for this "
       "adapter.\n",
       2},
      // Created at 11_0 in the first place: no retry.
      {{true}, true,
       "Adapter 1, DevId: 0x73bf, Sim GPU\nDirectML error! refused 1\nFalling back to CPU execution for this "
       "adapter.\n",
       1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    trace_.clear();
    // ReadLog reads from the start of the file, so each case needs an empty one. It has to be in
    // place before Make, which hands log_ to the runner.
    fclose(log_);
    log_ = tmpfile();
    fake_->dmlRefusals = cases[i].refusals;
    // The fake uses this count as its index into dmlRefusals, so without the reset the second case
    // would start past its own list.
    fake_->dmlAppends = 0;
    world_.adapters[1].device12_1Result = cases[i].device12_1Fails ? platform::kEFail : platform::kSOk;
    // A two-model type, so the fallback has to leave both sessions usable.
    auto runner = Make(kModelTypeDTLN);
    ASSERT_EQ(runner->InitV1_0(TestModelPath("identity_dtln1_512").c_str(),
                               TestModelPath("identity_dtln2_512").c_str(), 0),
              kRunnerOk);
    // The whole text is compared, so the adapter line must appear only once even when the append
    // is retried or the fallback is taken.
    EXPECT_EQ(ReadLog(log_), cases[i].log);
    EXPECT_EQ(fake_->dmlAppends, cases[i].appends);
    EXPECT_THAT(trace_.lines(), IsEmpty());
    EXPECT_EQ(world_.liveObjects(), 0);
    std::vector<float> in(128, 0.1f), out(128);
    EXPECT_EQ(runner->ProcessV1_0(in.data(), out.data()), kRunnerOk);
  }
}

// The session options are made afresh for the CPU fallback, with the same
// settings and the same reports as the first time, told apart by a suffix.
TEST_F(DirectMLTest, SessionOptionFailuresAreReportedAtTheStartAndInTheFallback) {
  const struct {
    bool useDirectML;
    int failThreadsAt;
    const wchar_t* report;
  } cases[] = {
      {false, 1, L"Assertion failed:InitV1_0() - SetIntraOpNumThreads() failed"},
      {true, 1, L"Assertion failed:InitV1_0() - SetIntraOpNumThreads() failed"},
      {true, 2, L"Assertion failed:InitV1_0() - SetIntraOpNumThreads() failed during CPU fallback"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    trace_.clear();
    // Refusing both appends forces the CPU fallback, the only way here to a second
    // SetIntraOpNumThreads call. The cases that fail on call 1 never get that far.
    fake_->dmlRefusals = {true, true};
    fake_->dmlAppends = 0;
    fake_->threadsCalls = 0;
    fake_->failThreadsAt = cases[i].failThreadsAt;
    auto runner = Make(kModelTypeSTLN, cases[i].useDirectML);
    EXPECT_EQ(InitStln(*runner, 0), kRunnerFailed);
    EXPECT_THAT(
        trace_.lines(),
        ElementsAre(L"Onnxruntime API call failed - injected SetIntraOpNumThreads failure", cases[i].report));
    // The failing call must also be the last: the initialiser may not go on to set options after
    // the error.
    EXPECT_EQ(fake_->threadsCalls, cases[i].failThreadsAt);
    // Called explicitly, so that Terminate is also exercised on a runner whose initialisation
    // failed.
    runner->Terminate();
    EXPECT_EQ(world_.liveObjects(), 0);
  }
  fake_->failThreadsAt = 0;
}

// Each case breaks one step of the set-up and expects its result code and exact trace lines. The
// STLN cases go through InitV1_0 and the PMLN cases through InitV1_1, as the function names in
// those lines show.
TEST_F(DirectMLTest, FailuresOfTheProviderSetUp) {
  const struct {
    const char* name;
    // Changes the case's own world and fake before the runner is made; the lambdas capture
    // nothing, so they convert to plain function pointers.
    void (*arrange)(platform::sim::GraphicsWorld&, FakeOrtApi&);
    int type;
    int32_t result;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"factory", [](platform::sim::GraphicsWorld& w, FakeOrtApi&) { w.createFactoryResult = platform::kEFail; },
       kModelTypeSTLN, kRunnerGraphicsFailed, {L"COM failed, HR = 0x80004005:InitV1_0() - CreateDXGIFactory() failed"}},
      {"no DirectML", [](platform::sim::GraphicsWorld& w, FakeOrtApi&) { w.directMLPresent = false; },
       kModelTypePMLN, kRunnerMissingPointer,
       {L"Failed to load DirectML.dll", L"Assertion failed:InitV1_1() - CreateDMLDevice failed"}},
      {"provider API", [](platform::sim::GraphicsWorld&, FakeOrtApi& f) { f.failProviderApi = true; },
       kModelTypeSTLN, kRunnerFailed,
       {L"Onnxruntime API call failed - no such provider", L"Assertion failed:InitV1_0() - GetExecutionProviderApi() failed"}},
      {"null table", [](platform::sim::GraphicsWorld&, FakeOrtApi& f) { f.nullProviderTable = true; },
       kModelTypePMLN, kRunnerMissingPointer, {L"Assertion failed:InitV1_1() - Failed to get DML execution provider"}},
      {"both levels", [](platform::sim::GraphicsWorld& w, FakeOrtApi&) {
         // The two levels fail with different codes, so the expected line shows which is reported:
         // 0x887A0004 is the 11_0 result, while the 12_1 failure would read 0x80004005.
         w.adapters[1].device12_1Result = platform::kEFail;
         w.adapters[1].device11_0Result = platform::kDxgiErrorUnsupported;
       },
       kModelTypeSTLN, kRunnerGraphicsFailed,
       {L"COM failed, HR = 0x887A0004:InitV1_0() - D3D12CreateDevice() failed for all feature levels"}},
      {"queue", [](platform::sim::GraphicsWorld& w, FakeOrtApi&) { w.adapters[1].commandQueueResult = platform::kEFail; },
       kModelTypeSTLN, kRunnerGraphicsFailed, {L"COM failed, HR = 0x80004005:InitV1_0() - CreateCommandQueue() failed"}},
      // InitV1_1 takes the adapter at position adapterNo of its own
      // enumeration: here a software adapter.
      {"software adapter", [](platform::sim::GraphicsWorld& w, FakeOrtApi&) { w.adapters[0].software = true; },
       kModelTypePMLN, kRunnerMissingPointer, {L"Assertion failed:InitV1_1() - GetHardwareAdapter() failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::sim::GraphicsWorld world;
    // A copy, so that what one case does to an adapter does not carry over to the next.
    world.adapters = world_.adapters;
    world.directMLPresent = true;
    platform::installGraphics(&world);
    FakeOrtApi fake(api_);
    c.arrange(world, fake);
    trace_.clear();
    {
      // The inner block ends the runner before fake and world, whose table and graphics it uses.
      DTLNRunner runner(true, fake.table(), 512, 128, false, c.type, log_);
      const std::wstring model = TestModelPath(c.type == kModelTypePMLN ? "identity_pmln_512" : "identity_stln_512");
      EXPECT_EQ(runner.InitForModelType(model.c_str(), nullptr, 0), c.result);
      // No failure of the set-up may leave a session behind.
      EXPECT_EQ(runner.pSession_1, nullptr);
      EXPECT_EQ(trace_.lines(), c.lines);
      EXPECT_EQ(world.liveObjects(), 0);
    }
    // The case's world is about to be destroyed, so the fixture's has to be put back in its place
    // first.
    platform::installGraphics(&world_);
  }
}

TEST_F(DirectMLTest, InitV1_1AppendsOnItsHardwareAdapterAndLogsNothing) {
  // InitV1_1 counts positions in its own enumeration, not in a list filtered by vendor, so the
  // other adapter has to go for number 0 to mean the product's.
  world_.adapters.erase(world_.adapters.begin());  // the product's adapter alone
  auto runner = Make(kModelTypePMLN);
  ASSERT_EQ(runner->InitV1_1(TestModelPath("identity_pmln_512").c_str(), nullptr, 0), kRunnerOk);
  // InitV1_0 would have written the adapter and provider lines here.
  EXPECT_EQ(ReadLog(log_), "");
  EXPECT_EQ(fake_->dmlAppends, 1);
  EXPECT_EQ(world_.liveObjects(), 0);
  // A refusal is traced, and the sessions run on the processor.
  fake_->dmlRefusals = {false, true};
  trace_.clear();
  // dmlAppends still stands at 1 from the first runner, so this append has index 1, the entry set
  // to true, and its message reads "refused 2".
  auto refused = Make(kModelTypePMLN);
  ASSERT_EQ(refused->InitV1_1(TestModelPath("identity_pmln_512").c_str(), nullptr, 0), kRunnerOk);
  EXPECT_THAT(trace_.lines(), ElementsAre(L"Onnxruntime API call failed - refused 2"));
}

}  // namespace
