// IPPImportTable: the math library "ippANS.dll" loaded at run time and the 13
// entry points the signal math calls through it.
//
// Owned by value by one FFTContext and used only by the thread that owns that
// context; no locking. Invariant: the table is loaded exactly when `module` is
// set, and then every entry is set. Each table holds its own reference on the
// library, so two contexts may load and unload independently.
#pragma once

#include <cstdint>

#include "ippANS.h"
#include "platform/Loader.h"

struct IPPImportTable {
  // Fields in the order the library's interface lists them; each is set only
  // while the table is loaded.
  decltype(&::ippInit) ippInit = nullptr;
  decltype(&::ippSetNumThreads) ippSetNumThreads = nullptr;
  decltype(&::ippsAddC_32f) ippsAddC_32f = nullptr;
  decltype(&::ippsFFTFwd_RToCCS_32f) ippsFFTFwd_RToCCS_32f = nullptr;
  decltype(&::ippsFFTGetSize_R_32f) ippsFFTGetSize_R_32f = nullptr;
  decltype(&::ippsFFTInit_R_32f) ippsFFTInit_R_32f = nullptr;
  decltype(&::ippsFFTInv_CCSToR_32f) ippsFFTInv_CCSToR_32f = nullptr;
  decltype(&::ippsMagnitude_32fc) ippsMagnitude_32fc = nullptr;
  decltype(&::ippsMulC_32f) ippsMulC_32f = nullptr;
  decltype(&::ippsMul_32f) ippsMul_32f = nullptr;
  decltype(&::ippsDiv_32f) ippsDiv_32f = nullptr;
  decltype(&::ippsMul_32f32fc) ippsMul_32f32fc = nullptr;
  decltype(&::ippsPhase_32fc) ippsPhase_32fc = nullptr;
  // The loaded library; null while the table is not loaded.
  platform::Module module = nullptr;

  IPPImportTable() = default;
  // Releases the library if the owner has not done so already.
  ~IPPImportTable();
  // A copy would release the library twice.
  IPPImportTable(const IPPImportTable&) = delete;
  IPPImportTable& operator=(const IPPImportTable&) = delete;

  // 0 (ZEL_OK) when the table is loaded, 1 when it is not. A loaded table
  // returns 0 at once and touches nothing. A failure traces one line under the
  // scope "IPPImportTable" (library not found, or the first missing entry
  // point), releases the library and leaves the table not loaded.
  int32_t Load();
  // Releases the library if it is loaded and clears every entry; harmless on
  // a table that is not loaded.
  void Unload();
};
