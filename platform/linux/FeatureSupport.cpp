/*
 * Answers feature-support queries on Linux: the default communications microphone is looked up
 * through the audio backend, while COM setup does nothing and component creation reports an
 * unregistered class. Callers go through featureSupport(), which prefers an installed backend to
 * the built-in one.
 */
#include "platform/FeatureSupport.h"

#include <memory>

#include "platform/Audio.h"

namespace platform {
namespace {

class LinuxFeatureSupport final : public FeatureSupport {
 public:
  HResult coInitialize() override { return kSOk; }
  void coUninitialize() override {}
  HResult defaultCommunicationsCaptureId(std::wstring* id) override {
    if (id == nullptr) return kEPointer;
    // Cleared before the lookup, so a failure to get the enumerator or endpoint leaves an empty
    // id.
    id->clear();
    std::shared_ptr<EndpointEnumerator> enumerator;
    HResult hr = audio().createEnumerator(&enumerator);
    // Success without an object becomes kEFail, so the dereference below never meets null.
    if (Failed(hr) || !enumerator) return Failed(hr) ? hr : kEFail;
    std::shared_ptr<Endpoint> endpoint;
    hr = enumerator->getDefaultAudioEndpoint(DataFlow::Capture, Role::Communications, &endpoint);
    if (Failed(hr) || !endpoint) return Failed(hr) ? hr : kEFail;
    return endpoint->getId(id);
  }
  // The driver package that installs the component exists only on Windows.
  HResult createFeatureSupport(FeatureSupportComponent** component) override {
    if (component == nullptr) return kEPointer;
    *component = nullptr;
    return kClassNotRegistered;
  }
};

FeatureSupport* g_installed = nullptr;

}  // namespace

FeatureSupport& linuxFeatureSupport() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxFeatureSupport& instance = *new LinuxFeatureSupport();
  return instance;
}
FeatureSupport& featureSupport() { return g_installed != nullptr ? *g_installed : linuxFeatureSupport(); }
void installFeatureSupport(FeatureSupport* backend) { g_installed = backend; }

}  // namespace platform
