// The binary interface of the graphics vendor's display library
// ("wexpvxxx.dll"): its entry points, the adapter record fields the library
// reads and the request block of PVX2_Send. Little-endian, 64-bit pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Memory the display library asks for; records it hands back come from here,
// so the caller frees them with free().
using PvxAllocCallback = void* (*)(int32_t size);
using PvxContext = void*;

using PVX2_Main_Control_Create_t = int32_t (*)(PvxAllocCallback alloc, int32_t connect, PvxContext* context);
using PVX2_Main_Control_Destroy_t = int32_t (*)(PvxContext context);
using PVX2_Adapter_AdapterInfoX4_Get_t = int32_t (*)(PvxContext context, int32_t adapterIndex, int32_t* count,
                                                     void** record);
using PVX2_Send_t = int32_t (*)(PvxContext context, void* header);
// PVX2_Display_Modes_Get and PVX2_Graphics_VersionsX2_Get are required to be
// present but never called, so their signatures do not matter here.

constexpr const char* kPvxMainControlCreate = "PVX2_Main_Control_Create";
constexpr const char* kPvxMainControlDestroy = "PVX2_Main_Control_Destroy";
constexpr const char* kPvxDisplayModesGet = "PVX2_Display_Modes_Get";
constexpr const char* kPvxGraphicsVersionsGet = "PVX2_Graphics_VersionsX2_Get";
constexpr const char* kPvxAdapterInfoGet = "PVX2_Adapter_AdapterInfoX4_Get";
constexpr const char* kPvxSend = "PVX2_Send";

// Adapter record: byte offsets of the fields that are read.
constexpr size_t kPvxRecordGroupKeyOffset = 264;  // 32-bit signed
constexpr size_t kPvxRecordExclusionWordA = 1572; // bit 0
constexpr size_t kPvxRecordExclusionWordB = 1576; // bit 0
constexpr size_t kPvxRecordMinSize = 1580;

// PVX2_Send request: a header pointing at an input and an output block.
struct PvxSendHeader {
  int32_t adapterIndex;
  int32_t inputSize;   // 16
  void* input;
  uint32_t outputSize; // 88
  uint32_t outputSizeHigh;  // 0
  void* output;
  uint64_t reserved;   // 0
};
static_assert(sizeof(PvxSendHeader) == 40, "PVX2_Send header is 40 bytes");
static_assert(offsetof(PvxSendHeader, input) == 8 && offsetof(PvxSendHeader, outputSize) == 16 &&
                  offsetof(PvxSendHeader, output) == 24 && offsetof(PvxSendHeader, reserved) == 32,
              "PVX2_Send header layout");

struct PvxSendInput {
  uint32_t size;         // 16
  uint32_t requestCode;  // kPvxRequestIntegrated
  int32_t adapterIndex;
  uint32_t reserved;     // 0
};
static_assert(sizeof(PvxSendInput) == 16, "PVX2_Send input is 16 bytes");

constexpr uint32_t kPvxSendOutputSize = 88;  // first word: its own size, the rest zero
constexpr size_t kPvxSendAnswerOffset = 8;   // 32-bit answer word of the output block
constexpr uint32_t kPvxRequestIntegrated = 0x00400105;
constexpr uint32_t kPvxAnswerIntegratedBit = 0x4000;

}  // namespace platform
