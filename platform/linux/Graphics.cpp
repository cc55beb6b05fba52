#include "platform/Graphics.h"

namespace platform {
namespace {

// DXGI exists in the sense that a factory can be made, but it has no adapter:
// discovery then finds the processor alone, as on a machine without GPUs.
class EmptyFactory final : public GraphicsFactory {
 public:
  HResult enumAdapters(uint32_t, GraphicsAdapter** adapter) override {
    if (adapter != nullptr) *adapter = nullptr;
    return kDxgiErrorNotFound;
  }
  bool supportsGpuPreference() override { return false; }
  HResult enumAdapterByGpuPreference(uint32_t, uint32_t, GraphicsAdapter** adapter) override {
    if (adapter != nullptr) *adapter = nullptr;
    return kENoInterface;
  }
  void release() override { delete this; }
};

class LinuxGraphics final : public Graphics {
 public:
  HResult createDxgiFactory(GraphicsFactory** factory) override { return Create(factory); }
  HResult createDxgiFactory1(GraphicsFactory** factory) override { return Create(factory); }
  HResult createD3D12Device(GraphicsAdapter*, uint32_t, D3D12Device** device) override {
    if (device != nullptr) *device = nullptr;
    return kDxgiErrorUnsupported;
  }
  Module loadDirectML() override { return nullptr; }
  unsigned directMLFileName(Module, wchar_t*, unsigned) override { return 0; }
  FileVersionResult fileVersion(const wchar_t*, FileVersion*) override { return FileVersionResult::kSizeFailed; }
  bool hasDmlCreateDevice(Module) override { return false; }
  HResult dmlCreateDevice(Module, D3D12Device*, uint32_t, DmlDevice** dmlDevice) override {
    if (dmlDevice != nullptr) *dmlDevice = nullptr;
    return kENotImpl;
  }
  void freeDirectML(Module) override {}
  Module loadDisplayLibrary() override { return nullptr; }
  void* displayLibraryProc(Module, const char*) override { return nullptr; }

 private:
  static HResult Create(GraphicsFactory** factory) {
    if (factory == nullptr) return kEPointer;
    *factory = new EmptyFactory();
    return kSOk;
  }
};

Graphics* g_installed = nullptr;

}  // namespace

Graphics& linuxGraphics() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxGraphics& instance = *new LinuxGraphics();
  return instance;
}
Graphics& graphics() { return g_installed != nullptr ? *g_installed : linuxGraphics(); }
void installGraphics(Graphics* backend) { g_installed = backend; }

}  // namespace platform
