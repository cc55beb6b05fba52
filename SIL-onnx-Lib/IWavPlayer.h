// The stream player as its owner (the audio stream endpoint) sees it: one
// capture and one render stream on endpoints chosen by friendly name, moving
// raw frames in the device formats. Conversions and buffering belong to the
// owner.
#pragma once

#include <cstdint>
#include <string>

class IWavPlayer {
 public:
  virtual ~IWavPlayer() = default;
  // The player's kind ("WASAPI").
  virtual std::string GetName() = 0;
  // Bytes of one render frame.
  virtual uint32_t GetFrameBytes() = 0;
  // Opens the wanted directions: 0, or 4 when a wanted stream cannot be made.
  virtual int32_t Open(uint16_t channels, uint16_t bitsPerSample, uint32_t sampleRate, bool wantRender,
                       bool wantCapture, const wchar_t* captureName, const wchar_t* renderName) = 0;
  // Stops and releases the streams and endpoints.
  virtual void Close() = 0;
  // Bytes taken (0 when none).
  virtual int32_t WriteSamples(const uint8_t* data, uint32_t bytes, bool silent) = 0;
  // Bytes delivered (0 when none).
  virtual int32_t ReadSamples(uint8_t* buffer, uint32_t bytes) = 0;
};
