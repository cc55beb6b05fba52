/*
 * Opens a model through ONNX Runtime's C API and copies its results into plain vectors, so callers
 * hold no runtime objects. The function table is loaded on first use, and one environment then
 * serves every session. The constructor creates the session and records the tensor names and
 * shapes; run relies on those names to bind its feeds. Runtime failures pass through check, which
 * turns a status into an exception, so handles are released either before that call or in a catch
 * block.
 */
#include "OrtModel.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr uint32_t kApiVersion = 16;

// The folders come from the test's environment; the build's own folders
// stand in when a test is started without it.
std::string envOr(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset.
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// A null status means success. Otherwise this takes ownership of the status, and the message is
// copied first because its text belongs to the status being released.
void check(OrtStatus* status, const std::string& what) {
  if (!status) return;
  std::string message = what + ": " + OrtModel::api().GetErrorMessage(status);
  OrtModel::api().ReleaseStatus(status);
  throw std::runtime_error(message);
}

// One environment for every model of the process, like the runtime expects.
OrtEnv* environment() {
  static OrtEnv* env = [] {
    OrtEnv* e = nullptr;
    check(OrtModel::api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "models_test", &e), "CreateEnv");
    return e;
  }();
  return env;
}

}  // namespace

const OrtApi& OrtModel::api() {
  // Static initialisation runs the loader once, even with concurrent first callers. If it throws,
  // nothing is stored and the next call tries again.
  static const OrtApi* table = [] {
    std::string path = envOr("SIL_BIN_DIR", SIL_BUILD_BIN_DIR) + "/libonnxruntime.so.1";
    // Kept loaded for the whole process: sessions live in static fixtures.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    using GetApiBase = const OrtApiBase* (*)();
    auto getBase = reinterpret_cast<GetApiBase>(dlsym(module, "OrtGetApiBase"));
    // GetApi returns null when the loaded library does not support the requested version.
    const OrtApi* found = getBase ? getBase()->GetApi(kApiVersion) : nullptr;
    if (!found) throw std::runtime_error("no OrtApi of version 16 in " + path);
    return found;
  }();
  return *table;
}

std::string modelPath(const std::string& file) {
  return envOr("SIL_MODELS_DIR", SIL_BUILD_MODELS_DIR) + "/" + file;
}

// The status is held until the options are released, so a failed step throws without leaking them.
// CreateSession is skipped once setting the thread count has failed.
OrtModel::OrtModel(const std::string& path) {
  const OrtApi& ort = api();
  OrtSessionOptions* options = nullptr;
  check(ort.CreateSessionOptions(&options), "CreateSessionOptions");
  OrtStatus* status = ort.SetIntraOpNumThreads(options, 1);
  if (!status) status = ort.CreateSession(environment(), path.c_str(), options, &session_);
  ort.ReleaseSessionOptions(options);
  check(status, "CreateSession " + path);
  try {
    inputs_ = readInfos(true);
    outputs_ = readInfos(false);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the session must be
    // released here.
    ort.ReleaseSession(session_);
    throw;
  }
}

OrtModel::~OrtModel() { api().ReleaseSession(session_); }

// Needs an open session. Entries keep the runtime's index order, which run uses to match feeds to
// names.
std::vector<TensorInfo> OrtModel::readInfos(bool isInput) {
  const OrtApi& ort = api();
  OrtAllocator* allocator = nullptr;
  check(ort.GetAllocatorWithDefaultOptions(&allocator), "GetAllocatorWithDefaultOptions");
  size_t count = 0;
  check(isInput ? ort.SessionGetInputCount(session_, &count) : ort.SessionGetOutputCount(session_, &count),
        "SessionGet*Count");
  std::vector<TensorInfo> infos(count);
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    check(isInput ? ort.SessionGetInputName(session_, i, allocator, &name)
                  : ort.SessionGetOutputName(session_, i, allocator, &name),
          "SessionGet*Name");
    infos[i].name = name ? name : "";
    // The runtime allocated the name with this allocator, so it goes back to the same one after
    // being copied.
    check(ort.AllocatorFree(allocator, name), "AllocatorFree");

    OrtTypeInfo* typeInfo = nullptr;
    check(isInput ? ort.SessionGetInputTypeInfo(session_, i, &typeInfo)
                  : ort.SessionGetOutputTypeInfo(session_, i, &typeInfo),
          "SessionGet*TypeInfo");
    const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
    // tensorInfo is only a view into typeInfo and is not released itself. The status is carried
    // along so that typeInfo is freed before check can throw.
    OrtStatus* status = ort.CastTypeInfoToTensorInfo(typeInfo, &tensorInfo);
    size_t rank = 0;
    if (!status) status = ort.GetTensorElementType(tensorInfo, &infos[i].type);
    if (!status) status = ort.GetDimensionsCount(tensorInfo, &rank);
    if (!status) {
      infos[i].dims.resize(rank);
      status = ort.GetDimensions(tensorInfo, infos[i].dims.data(), rank);
    }
    ort.ReleaseTypeInfo(typeInfo);
    check(status, "tensor info of " + infos[i].name);
  }
  return infos;
}

// The caller passes the state in as a feed and reads it back from the results; nothing is carried
// over between runs here.
std::vector<Tensor> OrtModel::run(const std::vector<Tensor>& feeds) {
  const OrtApi& ort = api();
  OrtMemoryInfo* memory = nullptr;
  check(ort.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory), "CreateCpuMemoryInfo");

  std::vector<OrtValue*> in(feeds.size(), nullptr);
  // Null entries make the runtime allocate the outputs during Run; release then frees them.
  std::vector<OrtValue*> out(outputs_.size(), nullptr);
  auto release = [&] {
    for (OrtValue* v : in) ort.ReleaseValue(v);
    for (OrtValue* v : out) ort.ReleaseValue(v);
    ort.ReleaseMemoryInfo(memory);
  };
  try {
    std::vector<const char*> inNames, outNames;
    for (size_t i = 0; i < feeds.size(); ++i) {
      // The input value wraps the feed's own buffer without copying, so feeds must stay alive and
      // unchanged until Run returns. The length is in bytes: 257 floats are passed as 1028.
      check(ort.CreateTensorWithDataAsOrtValue(
                memory, const_cast<float*>(feeds[i].data.data()), feeds[i].data.size() * sizeof(float),
                feeds[i].dims.data(), feeds[i].dims.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[i]),
            "CreateTensorWithDataAsOrtValue");
      // at() throws when there are more feeds than declared inputs, and the catch block still
      // releases what was created.
      inNames.push_back(inputs_.at(i).name.c_str());
    }
    for (const TensorInfo& info : outputs_) outNames.push_back(info.name.c_str());
    check(ort.Run(session_, nullptr, inNames.data(), in.data(), in.size(), outNames.data(), out.size(),
                  out.data()),
          "Run");

    std::vector<Tensor> results(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      OrtTensorTypeAndShapeInfo* shape = nullptr;
      check(ort.GetTensorTypeAndShape(out[i], &shape), "GetTensorTypeAndShape");
      size_t rank = 0, count = 0;
      OrtStatus* status = ort.GetDimensionsCount(shape, &rank);
      if (!status) {
        results[i].dims.resize(rank);
        status = ort.GetDimensions(shape, results[i].dims.data(), rank);
      }
      if (!status) status = ort.GetTensorShapeElementCount(shape, &count);
      ort.ReleaseTensorTypeAndShapeInfo(shape);
      check(status, "output shape");
      float* data = nullptr;
      check(ort.GetTensorMutableData(out[i], reinterpret_cast<void**>(&data)), "GetTensorMutableData");
      // The data belongs to the output value, so it is copied out before release frees it.
      results[i].data.assign(data, data + count);
    }
    release();
    return results;
  } catch (...) {
    release();
    throw;
  }
}
