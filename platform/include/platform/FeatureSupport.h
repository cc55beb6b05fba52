// The audio driver's feature-support COM component, and the COM and endpoint
// calls around its query.
//
// Linux backend: COM initialisation always succeeds and does nothing; the
// default communications capture endpoint is the audio platform's
// (platform/Audio.h); no feature-support component is registered, so creating
// it fails with kClassNotRegistered.
#pragma once

#include <cstdint>
#include <string>

#include "platform/HResult.h"

namespace platform {

class FeatureSupportComponent {
 public:
  // QueryFeatureSupport(deviceId, featureId, supportCode): 1 supported, 0 not;
  // the component may leave *supportCode untouched.
  virtual HResult queryFeatureSupport(const wchar_t* deviceId, int32_t featureId, int32_t* supportCode) = 0;
  virtual void release() = 0;

 protected:
  virtual ~FeatureSupportComponent() = default;
};

class FeatureSupport {
 public:
  virtual ~FeatureSupport() = default;
  // CoInitialize(NULL): S_OK, S_FALSE when already initialised on this
  // thread (still to be balanced), or a failure.
  virtual HResult coInitialize() = 0;
  virtual void coUninitialize() = 0;
  // The device enumerator's GetDefaultAudioEndpoint(eCapture, eCommunications)
  // and its GetId. Failure leaves *id empty.
  virtual HResult defaultCommunicationsCaptureId(std::wstring* id) = 0;
  // CoCreateInstance of the feature-support component
  // ({3B8ED366-08BE-4C3E-98C2-324F45AE0FF8}, in process, interface
  // {582BABB6-9D93-4B4E-876E-804297538F84}); *component is null on failure.
  virtual HResult createFeatureSupport(FeatureSupportComponent** component) = 0;
};

FeatureSupport& featureSupport();
void installFeatureSupport(FeatureSupport* backend);  // nullptr restores the Linux backend
FeatureSupport& linuxFeatureSupport();

}  // namespace platform
