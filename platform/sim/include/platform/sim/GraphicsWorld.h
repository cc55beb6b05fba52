// Simulated graphics for platform::installGraphics(&world): DXGI adapters in
// enumeration order, Direct3D 12 results per feature level, command queue
// creation, DirectML (presence, file name, file version, DMLCreateDevice) and
// the display library "wexpvxxx.dll" with its adapter records and PVX2_Send
// answers. Tests program the public fields before the code under test runs.
//
// D3D12CreateDevice without an adapter uses adapter 0 (the default adapter);
// with no adapters it fails with kDxgiErrorUnsupported. The display library's
// entry points are real functions: the code under test calls them through the
// pointers it looks up, with the binary layout of platform/DisplayLibraryAbi.h,
// and PVX2_Send checks the request it is given (a malformed one fails and is
// counted). Records are allocated through the allocation callback given to
// PVX2_Main_Control_Create (malloc before that); the caller frees them.
// One world drives the display library at a time: the last one whose library
// was loaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/DisplayLibraryAbi.h"
#include "platform/Graphics.h"

namespace platform {
namespace sim {

struct SimAdapter {
  std::wstring description;
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  bool software = false;
  HResult getDescResult = kSOk;
  HResult queryAdapter1Result = kSOk;
  HResult device11_0Result = kSOk;  // D3D12CreateDevice at feature levels up to 11_0
  HResult device12_1Result = kSOk;  // and at 12_1
  HResult commandQueueResult = kSOk;
};

struct SimDisplayRecord {
  int32_t groupKey = 0;
  uint32_t exclusionWordA = 0;  // offset 1572
  uint32_t exclusionWordB = 0;  // offset 1576
  int readsLeft = -1;           // successful fetches before it fails; -1 without limit
};

struct SimSendAnswer {
  int32_t result = 0;
  uint32_t answerWord = 0;  // output word at offset 8
};

// A Direct3D 12 device or command queue the world made: on which adapter
// (-1 for the default adapter) and at which feature level.
struct SimDeviceRecord {
  int adapter = -1;
  uint32_t featureLevel = 0;
};
struct SimQueueRecord {
  SimDeviceRecord device;
  CommandQueueDesc desc;
};

class GraphicsWorld final : public Graphics {
 public:
  GraphicsWorld();
  ~GraphicsWorld() override;
  GraphicsWorld(const GraphicsWorld&) = delete;
  GraphicsWorld& operator=(const GraphicsWorld&) = delete;

  // DXGI.
  std::vector<SimAdapter> adapters;
  HResult createFactoryResult = kSOk;   // CreateDXGIFactory
  HResult createFactory1Result = kSOk;  // CreateDXGIFactory1
  bool factory6 = true;                 // QueryInterface for IDXGIFactory6 succeeds
  int failEnumAt = -1;                  // EnumAdapters at this index fails with failEnumResult
  HResult failEnumResult = kEFail;

  // DirectML.
  bool directMLPresent = false;
  bool directMLFileNameFails = false;
  std::wstring directMLPath = L"C:\\Windows\\System32\\DirectML.dll";
  FileVersionResult fileVersionResult = FileVersionResult::kOk;
  uint16_t directMLVersion[4] = {1, 13, 1, 0};  // major, minor, build, revision
  bool dmlCreateDevicePresent = true;
  HResult dmlCreateDeviceResult = kSOk;

  // Display library.
  bool displayLibraryPresent = false;
  std::set<std::string> missingEntryPoints;  // names GetProcAddress does not find
  std::vector<SimDisplayRecord> records;     // by display-library adapter index
  int32_t createResult = 0;                  // PVX2_Main_Control_Create's result
  bool createLeavesContextNull = false;
  std::map<int32_t, SimSendAnswer> sendAnswers;  // by adapter index; others answer 0 with word 0

  // Observations.
  int liveObjects() const { return live_.load(); }
  int directMLLoads() const { return directMLLoads_; }  // loaded and not freed
  std::vector<SimDeviceRecord> devicesCreated;          // devices handed out (tests excluded)
  std::vector<SimDeviceRecord> deviceTests;             // every D3D12CreateDevice, test or not
  std::vector<SimQueueRecord> queuesCreated;
  int dmlDevicesCreated = 0;
  int createCalls = 0;
  int32_t createConnect = 0;                 // second argument of the last PVX2_Main_Control_Create
  std::vector<PvxContext> contextsSeen;      // context of every record fetch and request
  std::vector<int32_t> sendIndices;          // adapter index of every well-formed PVX2_Send
  int malformedSends = 0;
  int uncalledEntryCalls = 0;                // calls of the three entry points nobody should call

  HResult createDxgiFactory(GraphicsFactory** factory) override;
  HResult createDxgiFactory1(GraphicsFactory** factory) override;
  HResult createD3D12Device(GraphicsAdapter* adapter, uint32_t featureLevel, D3D12Device** device) override;
  Module loadDirectML() override;
  unsigned directMLFileName(Module directML, wchar_t* path, unsigned size) override;
  FileVersionResult fileVersion(const wchar_t* path, FileVersion* version) override;
  bool hasDmlCreateDevice(Module directML) override;
  HResult dmlCreateDevice(Module directML, D3D12Device* device, uint32_t flags, DmlDevice** dmlDevice) override;
  void freeDirectML(Module directML) override;
  Module loadDisplayLibrary() override;
  void* displayLibraryProc(Module displayLibrary, const char* name) override;

  // For the sim objects.
  void objectCreated() { ++live_; }
  void objectReleased() { --live_; }
  PvxAllocCallback allocCallback = nullptr;

 private:
  HResult MakeFactory(HResult result, GraphicsFactory** factory);

  std::atomic<int> live_{0};
  int directMLLoads_ = 0;
  char directMLModule_ = 0;  // its address is the module handle
  char displayModule_ = 0;
};

}  // namespace sim
}  // namespace platform
