/* The control panel's interface to the noise suppression library
   (libSILonnxLib.so). C11 or C++; link with -lSILonnxLib (pkg-config
   silonnxlib, or CMake's find_package(SILonnxLib) and SILonnxLib::SILonnxLib).

   Results are 32-bit signed integers, 0 for success; the other values are
   given per function. No call throws. bool arguments and results are one
   byte (C's _Bool). Path numbers: 0 microphone, 1 speaker. Device indices: 0
   is the processor, k >= 1 the k-th graphics adapter entry.

   System root (configuration, default models, registry switch, driver
   component entry): the environment variable SystemRoot when set, else the
   folder "windows" beside the library's folder (<prefix>/lib/../windows).

   Strings: zero-terminated wchar_t strings (UTF-32 on Linux). Every string
   buffer the library fills is a caller buffer of SIL_NAME_CHARS wchar_t units
   (not bytes), filled with at most SIL_NAME_CHARS - 1 characters and a zero.

   Arrays: the list calls take arrays without a capacity argument and fill
   one entry per listed item, so the caller must learn the count first and
   provide at least that many entries (each a buffer of SIL_NAME_CHARS):
   - GetProcessingLocationDevices(&count, NULL, NULL, NULL) returns the count
     (also written to count); the list is made once, with the engine, so that
     many entries always suffice.
   - GetAudioInputDevices / GetAudioOutputDevices(&count, NULL, NULL, NULL)
     write the count of listed endpoints. An endpoint plugged in between the
     two calls is listed too and written past the entries the caller counted
     on: provide spare entries (silctl adds 8) and check the count the
     listing call writes against what was provided.

   Threads: the functions take no lock; call them from one host thread at a
   time (the first call creates the engine and must not race with another).

   Calls that may block the host thread:
   - the first call of any function below except checkIfSILshouldBeDisabled
     and the C++-only ones creates the engine, which lists the processing devices
     and asks the audio server for the disable decision;
   - every call that asks the audio server (engine creation, the endpoint
     calls, checkIfSILshouldBeDisabled, the start) waits at most 2 s per
     request when the server does not answer, and returns at once when there is
     none; the server is never started for it;
   - KillAudioNoiseSupressionProcess: at least 400 ms, plus the time the
     running paths take to stop;
   - SetAudioNoiseSupressionState, UseDefaultAudioInputDevice and
     UseDefaultAudioOutputDevice: 1 s for each path they take down;
   - RecordAudioSample and ReplayAudioSample: 100 ms. */
#ifndef SILONNXLIB_H
#define SILONNXLIB_H

#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define SIL_EXPORT __declspec(dllexport)
#else
#define SIL_EXPORT __attribute__((visibility("default")))
#endif

/* The size, in wchar_t units, of every name and identifier buffer. */
enum { SIL_NAME_CHARS = 128 };

#ifdef __cplusplus
extern "C" {
#endif

/* Processing: start reads the configuration (<system root>/System32/Orvane/SIL/Default.silcfg)
   and starts both paths.
   -1 disabled or configuration path too long, 1 already started, 3 configuration unreadable, 0 started. */
SIL_EXPORT int StartAudioNoiseSupressionProcess(void);
SIL_EXPORT int KillAudioNoiseSupressionProcess(void); /* always 0 */
/* Suppression on/off per path; -2 when not started. */
SIL_EXPORT int StartAudioNoiseSupression(int path);
SIL_EXPORT int StopAudioNoiseSupression(int path);
/* Selects the endpoint for its path and switches that path: -2 not started, -1 null id, 4 no endpoint, 0. */
SIL_EXPORT int SetAudioNoiseSupressionState(const wchar_t* deviceId, bool enable);
SIL_EXPORT int GetAudioNoiseSupressionState(const wchar_t* deviceId, bool* enabled); /* -2 not started */

/* Endpoints: names, ids and defaultId may be null (see Arrays above); defaultId is one buffer of
   SIL_NAME_CHARS. -1 when count is null, else 0. */
SIL_EXPORT int GetAudioInputDevices(int* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId);
SIL_EXPORT int GetAudioOutputDevices(int* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId);
/* -2 when not started (the flag is stored all the same), else the default endpoint's index. */
SIL_EXPORT int UseDefaultAudioInputDevice(bool useDefault);
SIL_EXPORT int UseDefaultAudioOutputDevice(bool useDefault);
/* 0 when the endpoint is listed (*supported true), else -1. */
SIL_EXPORT int IsAudioNoiseSupressionSupported(const wchar_t* deviceId, bool* supported);

/* Processing devices: with names null returns the count, else 0; names, indices and labels each need
   count entries. Labels are "CPU", "iGPU" or "dGPU"; entry 0 is always the processor. */
SIL_EXPORT int GetProcessingLocationDevices(int* count, wchar_t** names, int* indices, wchar_t** labels);
SIL_EXPORT int SetAudioNoiseSupressionProcessingDevice(int device);  /* -1 beyond the list */
SIL_EXPORT int GetAudioNoiseSupressionProcessingDevice(int* device); /* -2 not started */

/* Settings. The getters return -1 for a null pointer. */
SIL_EXPORT int GetAECstate(bool* on);
SIL_EXPORT int SetAECstate(bool on);
SIL_EXPORT int GetAnsStrength(float* mic, float* speaker);
SIL_EXPORT int SetAnsStrength(float mic, float speaker);
SIL_EXPORT int GetSamplingRate(int* rate); /* 16000 until set or started (then profile 1's) */
SIL_EXPORT int SetSamplingRate(int rate);  /* -3 for anything but 16000 and 32000 */

/* Test sample ("ANSSample.wav" in the user's temporary folder). */
SIL_EXPORT int RecordAudioSample(void);
SIL_EXPORT int CancelRecording(void);
SIL_EXPORT int ReplayAudioSample(float startSeconds);
SIL_EXPORT int PauseReplay(void);
SIL_EXPORT int GetAudioSampleProps(float* seconds); /* -1 no readable sample, *seconds 0 */

/* true when the library must stay disabled on this machine. Creates no engine. */
SIL_EXPORT bool checkIfSILshouldBeDisabled(void);

/* The pacing in force, from the configuration's LOW_LATENCY key read at the start: 0 with *lowLatency set; -2 not started; -1 null pointer. */
SIL_EXPORT int GetLowLatencyPacing(bool* lowLatency);
/* A path's current delay (path 0 microphone, 1 speaker) in milliseconds: 0 with *milliseconds; 1 the path is down or has no report yet; -2 not started; -1 null pointer or unknown path. */
SIL_EXPORT int GetAudioPathLatency(int path, float* milliseconds);
/* The process that holds the virtual devices on the audio server: 0 with *pid (this process's own when it is us); 1 no process holds them; -1 null pointer. */
SIL_EXPORT int GetVirtualDeviceOwner(int* pid);

#ifdef __cplusplus
} /* extern "C" */

/* Under their C++ names, for C++ callers only. */
SIL_EXPORT void updatePowerMode(bool mode);
SIL_EXPORT int fnSILonnxLib(void); /* does nothing, 0 */
SIL_EXPORT extern int nSILonnxLib; /* 0, unused */
#endif

#endif /* SILONNXLIB_H */
