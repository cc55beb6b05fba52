#include "OrtLoader.h"

#include "platform/Loader.h"

const OrtApi* LoadOrtApi(std::string* error) {
  auto fail = [error](const std::string& why) -> const OrtApi* {
    if (error) *error = why;
    return nullptr;
  };
  platform::Module module = platform::loader().loadLibrary(kOrtLibraryName);
  if (!module) return fail("cannot load " + platform::MapLibraryName(kOrtLibraryName));
  using GetApiBaseFn = const OrtApiBase* (*)();
  auto getApiBase = reinterpret_cast<GetApiBaseFn>(platform::loader().getProcAddress(module, "OrtGetApiBase"));
  if (!getApiBase) return fail("OrtGetApiBase is missing from " + platform::MapLibraryName(kOrtLibraryName));
  const OrtApiBase* base = getApiBase();
  const OrtApi* api = base ? base->GetApi(kOrtApiVersion) : nullptr;
  if (!api) {
    std::string version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    return fail("ONNX Runtime " + version + " does not serve API version " + std::to_string(kOrtApiVersion));
  }
  return api;
}
