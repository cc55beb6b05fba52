/*
 * Loads a math library at run time and binds its functions to the fields of a table. Load and
 * Unload both walk the fields through ForEachEntry, one to fill them and the other to clear them,
 * so a function added there is covered by both. Load either binds every listed entry or undoes its
 * work through Unload, which the destructor also runs.
 */
#include "IPPImportTable.h"

#include <type_traits>

#include "zel/Report.h"
#include "zel/zel_load_library.h"
#include "zelrt/zelrt.h"

namespace {

constexpr int32_t kLoaded = zel::ZEL_OK;
constexpr int32_t kNotLoaded = zel::ZEL_ERROR_FAILED;
constexpr wchar_t kScope[] = L"IPPImportTable";

// Calls visit(name, field) for every entry in lookup order: alphabetical by
// name, which is why ippsDiv_32f comes fourth. visit returns false to stop.
template <typename Visit>
void ForEachEntry(IPPImportTable& table, Visit visit) {
// The field name is also the exported symbol Load asks for, so renaming a field changes the
// lookup. The return leaves ForEachEntry itself, skipping the remaining entries.
#define IPP_ENTRY(field) \
  if (!visit(#field, table.field)) return;
  IPP_ENTRY(ippInit)
  IPP_ENTRY(ippSetNumThreads)
  IPP_ENTRY(ippsAddC_32f)
  IPP_ENTRY(ippsDiv_32f)
  IPP_ENTRY(ippsFFTFwd_RToCCS_32f)
  IPP_ENTRY(ippsFFTGetSize_R_32f)
  IPP_ENTRY(ippsFFTInit_R_32f)
  IPP_ENTRY(ippsFFTInv_CCSToR_32f)
  IPP_ENTRY(ippsMagnitude_32fc)
  IPP_ENTRY(ippsMulC_32f)
  IPP_ENTRY(ippsMul_32f)
  IPP_ENTRY(ippsMul_32f32fc)
  IPP_ENTRY(ippsPhase_32fc)
#undef IPP_ENTRY
}

}  // namespace

IPPImportTable::~IPPImportTable() { Unload(); }

int32_t IPPImportTable::Load() {
  if (module != nullptr) return kLoaded;

  module = zel::zel_load_library(L"ippANS.dll");
  if (module == nullptr) {
    zel::RuntimeTrace(ZEL_SOURCE, __LINE__, 0, kScope, 0, L"zel_load_library() failed to load ipp dll!");
    return kNotLoaded;
  }

  platform::Loader& loader = platform::loader();
  const char* missing = nullptr;
  ForEachEntry(*this, [&](const char* name, auto& field) {
    void* address = loader.getProcAddress(module, name);
    if (address == nullptr) {
      missing = name;
      return false;
    }
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(address);
    return true;
  });
  if (missing != nullptr) {
    zel::RuntimeTrace(ZEL_SOURCE, __LINE__, 0, kScope, 1, L"Failed to aquire entrypoint %S", missing);
    // Entries ahead of the missing one are already set here and would dangle once the library is
    // released.
    Unload();
    return kNotLoaded;
  }
  return kLoaded;
}

void IPPImportTable::Unload() {
  if (module != nullptr) platform::loader().freeLibrary(module);
  module = nullptr;
  ForEachEntry(*this, [](const char*, auto& field) {
    field = nullptr;
    return true;
  });
}
