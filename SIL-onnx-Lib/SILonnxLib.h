// The control panel's interface to the noise suppression library.
//
// Results are 32-bit signed integers, 0 for success; the other values are given
// per function. bool arguments and results are one byte. Wide strings are
// zero-terminated wchar_t strings; every string buffer the library fills is a
// caller buffer of 128 wide characters (kSilNameChars), filled with at most 127
// characters and a terminating zero. Path numbers: 0 microphone, 1 speaker.
// Device indices: 0 is the processor, k >= 1 the k-th graphics adapter entry.
//
// The functions take no lock: call them from one host thread at a time (the
// first call creates the engine and must not race with another).
#pragma once

#include <wchar.h>

#if defined(_WIN32)
#define SIL_EXPORT __declspec(dllexport)
#else
#define SIL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
constexpr int kSilNameChars = 128;
extern "C" {
#endif

// Processing: start reads the configuration and starts both paths.
// -1 disabled or configuration path too long, 1 already started, 3 configuration unreadable, 0 started.
SIL_EXPORT int StartAudioNoiseSupressionProcess(void);
SIL_EXPORT int KillAudioNoiseSupressionProcess(void);  // always 0
// Suppression on/off per path; -2 when not started.
SIL_EXPORT int StartAudioNoiseSupression(int path);
SIL_EXPORT int StopAudioNoiseSupression(int path);
// Selects the endpoint for its path and switches that path: -2 not started, -1 null id, 4 no endpoint, 0.
SIL_EXPORT int SetAudioNoiseSupressionState(const wchar_t* deviceId, bool enable);
SIL_EXPORT int GetAudioNoiseSupressionState(const wchar_t* deviceId, bool* enabled);  // -2 not started

// Endpoints: names, ids and defaultId may be null; arrays need an entry per active endpoint.
SIL_EXPORT int GetAudioInputDevices(int* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId);
SIL_EXPORT int GetAudioOutputDevices(int* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId);
// -2 when not started (the flag is stored all the same), else the default endpoint's index.
SIL_EXPORT int UseDefaultAudioInputDevice(bool useDefault);
SIL_EXPORT int UseDefaultAudioOutputDevice(bool useDefault);
SIL_EXPORT int IsAudioNoiseSupressionSupported(const wchar_t* deviceId, bool* supported);  // 0 found, -1 not

// Processing devices: with names null returns the count; labels are "CPU", "iGPU" or "dGPU".
SIL_EXPORT int GetProcessingLocationDevices(int* count, wchar_t** names, int* indices, wchar_t** labels);
SIL_EXPORT int SetAudioNoiseSupressionProcessingDevice(int device);  // -1 beyond the list
SIL_EXPORT int GetAudioNoiseSupressionProcessingDevice(int* device);  // -2 not started

// Settings.
SIL_EXPORT int GetAECstate(bool* on);
SIL_EXPORT int SetAECstate(bool on);
SIL_EXPORT int GetAnsStrength(float* mic, float* speaker);
SIL_EXPORT int SetAnsStrength(float mic, float speaker);
SIL_EXPORT int GetSamplingRate(int* rate);
SIL_EXPORT int SetSamplingRate(int rate);  // -3 for anything but 16000 and 32000

// Test sample.
SIL_EXPORT int RecordAudioSample(void);
SIL_EXPORT int CancelRecording(void);
SIL_EXPORT int ReplayAudioSample(float startSeconds);
SIL_EXPORT int PauseReplay(void);
SIL_EXPORT int GetAudioSampleProps(float* seconds);  // -1 no readable sample, *seconds 0

// true when the library must stay disabled on this machine. Creates no engine.
SIL_EXPORT bool checkIfSILshouldBeDisabled(void);

#ifdef __cplusplus
}  // extern "C"

// Under their C++ names.
SIL_EXPORT void updatePowerMode(bool mode);
SIL_EXPORT int fnSILonnxLib(void);  // does nothing, 0
SIL_EXPORT extern int nSILonnxLib;  // 0, unused
#endif
