/*
 * Loads the ONNX Runtime library, finds its one exported entry point and asks that for the
 * function table of a fixed API version. Each step needs the result of the one before, and the
 * first that fails ends the call with its own step code and text.
 */
#include "OrtLoader.h"

#include "platform/Loader.h"

const OrtApi* LoadOrtApi(std::string* error, OrtLoadStep* failed) {
  if (failed) *failed = OrtLoadStep::None;
  auto fail = [error, failed](OrtLoadStep step, const std::string& why) -> const OrtApi* {
    if (error) *error = why;
    if (failed) *failed = step;
    return nullptr;
  };
  platform::Module module = platform::loader().loadLibrary(kOrtLibraryName);
  if (!module) return fail(OrtLoadStep::Library, "cannot load " + platform::MapLibraryName(kOrtLibraryName));
  using GetApiBaseFn = const OrtApiBase* (*)();
  auto getApiBase =
      reinterpret_cast<GetApiBaseFn>(platform::loader().getProcAddress(module, "OrtGetApiBase"));
  if (!getApiBase)
    return fail(OrtLoadStep::EntryPoint,
                "OrtGetApiBase is missing from " + platform::MapLibraryName(kOrtLibraryName));
  const OrtApiBase* base = getApiBase();
  // GetApi returns null for a version the runtime does not know, so an older library ends in the
  // Table step.
  const OrtApi* api = base ? base->GetApi(kOrtApiVersion) : nullptr;
  if (!api) {
    std::string version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    return fail(OrtLoadStep::Table,
                "ONNX Runtime " + version + " does not serve API version " + std::to_string(kOrtApiVersion));
  }
  return api;
}
