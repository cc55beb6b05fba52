// The one engine object behind the exported control interface.
//
// It holds the configuration, the processing device list, the audio endpoints
// and their selection, the per-path switches and restart requests, the current
// model profile, the streams, the runners and the two processing threads.
//
// Threads: the exports change its fields from the host thread; the processing
// threads read the switches, restart requests, strengths, sample mode and the
// current profile once per block. There is no lock: those fields are relaxed
// atomics of their plain size (RelaxedAtomic), each written whole by one side.
// Streams and runners are created and destroyed only by their own thread or
// by the host while that thread is stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capability/ProcessingDeviceList.h"
#include "devices/VirtualDeviceHold.h"
#include "engine/AudioWatch.h"
#include "engine/EngineLimits.h"
#include "engine/RelaxedAtomic.h"
#include "engine/SILConfig.h"
#include "engine/SharedRef.h"
#include "platform/Audio.h"
#include "zel/ZELEvent.h"
#include "zel/ZELThread.h"

class AudioStream;
class DTLNRunner;
struct OrtApi;
struct OrtEnv;
struct ProfileSettings;

class CSILonnxLib {
 public:
  // The microphone path's thread: physical microphone to virtual microphone.
  class MicThread : public zel::ZELThread {
   public:
    explicit MicThread(CSILonnxLib* owner) : engine(owner) {}
    void Run() override;
    CSILonnxLib* engine;
  };
  // The speaker path's thread: virtual speaker to the physical output.
  class SpkrThread : public zel::ZELThread {
   public:
    explicit SpkrThread(CSILonnxLib* owner) : engine(owner) {}
    void Run() override;
    CSILonnxLib* engine;
  };

  CSILonnxLib();
  // The interface never destroys the engine; this exists for tests that start
  // over. The threads must be stopped first.
  ~CSILonnxLib();
  CSILonnxLib(const CSILonnxLib&) = delete;
  CSILonnxLib& operator=(const CSILonnxLib&) = delete;

  // Fills folder (kPathChars characters) with the configuration folder, creating
  // it when missing, and builds samplePath. 0, or -1 when the Windows folder or
  // the folder text is too long (folder then keeps its content).
  int PrepareFolders(char* folder);
  // Turns the text settings into the two model profiles and the numeric
  // settings. 0 when every step ran, -1 when a number failed and the rest was
  // left undone.
  int ApplyConfiguration();
  // Selects the 16000 or 32000 Hz profile and asks both paths to restart; -3
  // for any other rate (nothing changes).
  int SetSamplingRate(int rate);
  // The profile fields and numeric settings as one record, and back.
  ProfileSettings Profiles() const;
  void SetProfiles(const ProfileSettings& settings);

  // The engine fields one endpoint listing direction works on.
  struct Direction;
  // Lists the active endpoints of one direction (the streaming endpoints left
  // out) into the caller's buffers, each optional, and the engine's lists.
  // Always 0.
  int EnumerateOutputEndpoints(uint32_t* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId);
  int EnumerateInputEndpoints(uint32_t* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId);

  // The processing start (StartAudioNoiseSupressionProcess): -1 disabled or
  // configuration path too long, 1 already started, 3 configuration
  // unreadable, 5 another live process holds the virtual devices (it is left
  // alone), 0 started. The shutdown always gives 0.
  int StartProcess();
  int KillProcess();
  int StartMicPath();
  int StartSpkrPath();
  int StopMicPath();
  int StopSpkrPath();
  // Selects the endpoint with this identifier for its path and sets that
  // path's switch; -2 not started, -1 null identifier, 4 neither path has an
  // endpoint, 0 otherwise.
  int SetDeviceState(const wchar_t* deviceId, bool enable);

  // The profile a path runs by, taken whole at its start and at every
  // restart: a rate change while a path restarts never gives its runner the
  // tensors of one profile and the rate or model of the other.
  struct PathProfile {
    int32_t rate = kProfile1Rate;
    int32_t blockLen = 0;
    int32_t blockShift = 0;
    bool useHann = false;
    int32_t modelType = 0;  // the profile's model type (profile 2's at 32000 Hz)
    std::wstring modelPath1;
    std::wstring modelPath2;
  };
  PathProfile CurrentProfile() const;

  // The path initialisations of the threads: open the path's streams at the
  // profile's rate, load ONNX Runtime and build the runner. 0, or -1 without
  // a selected endpoint, a readable endpoint or ONNX Runtime.
  int InitMicPath(const PathProfile& profile);
  int InitSpkrPath(const PathProfile& profile);
  // The streams of a path opened (again) at the profile's rate: what the
  // initialisations do before the runner, and what a path does to take back
  // a device it lost. -1 without a selected endpoint or a readable one.
  int OpenMicStreams(const PathProfile& profile);
  int OpenSpkrStream(const PathProfile& profile);
  // The echo reference's stream (again), on the output the person hears.
  void OpenEchoReference(const PathProfile& profile);
  // The output the person hears, whose monitor is the echo reference: the
  // speaker path's output while that path runs, else the default output
  // unless applications play into the virtual speaker (then nothing is heard
  // of them but through the speaker path). Null when there is none.
  std::shared_ptr<platform::Endpoint> HeardOutput() const;
  // A runner from the profile (initialised, whatever the result), or null
  // when the profile cannot be run there.
  DTLNRunner* MakeRunner(const PathProfile& profile, const OrtApi* ortApi);
  // The render pause after each chunk: 8 ms with a graphics processing
  // device, 12 ms on the processor.
  unsigned PacingMs() const;
  // The streams' period with the low-latency pacing (the profile's hop),
  // 0 with the chunked one.
  uint32_t LowLatencyPeriod(const PathProfile& profile) const;

  bool disabled;
  char configDir[kPathChars];
  char configPath[kPathChars];
  wchar_t samplePath[kSamplePathChars];
  SILConfig config;
  std::string cpuVendor;
  std::string cpuBrand;
  ProcessingDeviceList processingDevices;
  std::vector<std::wstring> deviceNames;
  std::vector<std::wstring> deviceLabels;
  int32_t processingDevice;
  int32_t adapterNo;
  wchar_t inputDefaultId[kNameChars];
  wchar_t outputDefaultId[kNameChars];
  std::vector<int32_t> adapterGroups;
  std::vector<std::wstring> inputNames;
  std::vector<std::wstring> outputNames;
  std::vector<std::wstring> inputIds;
  std::vector<std::wstring> outputIds;
  std::shared_ptr<platform::EndpointCollection> captureCollection;
  std::shared_ptr<platform::EndpointCollection> renderCollection;
  int32_t outputDefaultIndex;
  int32_t inputDefaultIndex;
  // Replaced by the host while the path threads read them.
  SharedRef<platform::Endpoint> defaultRender;
  SharedRef<platform::Endpoint> defaultCapture;
  SharedRef<platform::Endpoint> selectedRender;
  SharedRef<platform::Endpoint> selectedCapture;
  std::shared_ptr<platform::Endpoint> outputStreamingEndpoint;
  std::shared_ptr<platform::Endpoint> inputStreamingEndpoint;
  std::shared_ptr<platform::EndpointEnumerator> enumerator;
  uint32_t outputCount;
  uint32_t inputCount;
  bool useDefaultInput;
  bool useDefaultOutput;
  bool started;
  RelaxedAtomic<bool> micRestart;
  RelaxedAtomic<bool> spkrRestart;
  RelaxedAtomic<bool> useGpu;
  RelaxedAtomic<bool> micOn;
  RelaxedAtomic<bool> spkrOn;
  RelaxedAtomic<bool> spkrPathUp;  // the speaker path is started (its output is what is heard)
  bool micEndpointFound;
  bool spkrEndpointFound;
  RelaxedAtomic<int32_t> sampleMode;  // kSampleNone, kSampleRecording or kSampleReplay (SampleMode.h)
  RelaxedAtomic<AudioStream*> micStream;
  RelaxedAtomic<AudioStream*> spkrStream;
  RelaxedAtomic<AudioStream*> aecRefStream;
  // The current profile, which SetSamplingRate changes while the paths run
  // (they take it up at their next restart).
  RelaxedAtomic<int32_t> blockLen;
  RelaxedAtomic<int32_t> blockShift;
  RelaxedAtomic<int32_t> sampleRate;
  RelaxedAtomic<bool> useHann;
  std::wstring modelPath1;
  std::wstring modelPath2;
  RelaxedAtomic<int32_t> modelType;
  int32_t modelType1;
  int32_t modelType2;
  int32_t blockLen1;
  int32_t blockShift1;
  int32_t blockLen2;
  int32_t blockShift2;
  int32_t sampleRate1;
  int32_t sampleRate2;
  bool useHann1;
  bool useHann2;
  RelaxedAtomic<bool> aecOn;
  // The paths' pacing, from the configuration's LOW_LATENCY: each hop goes to
  // the server as it is made, in small server buffers, instead of 100 ms
  // chunks after a pre-roll.
  RelaxedAtomic<bool> lowLatency;
  // Each path's delay now, in milliseconds, from its streams' latency
  // reports and its model's block, kept by the path's thread about twice a
  // second; negative while the path is down or has no report.
  RelaxedAtomic<float> micDelayMs;
  RelaxedAtomic<float> spkrDelayMs;
  RelaxedAtomic<float> strengthMic;
  RelaxedAtomic<float> strengthSpkr;
  RelaxedAtomic<float> replayStart;
  RelaxedAtomic<DTLNRunner*> micRunner;
  RelaxedAtomic<DTLNRunner*> spkrRunner;
  MicThread micThread;
  SpkrThread spkrThread;
  zel::ZELEvent micWakeEvent;
  zel::ZELEvent spkrWakeEvent;
  // The run's hold on the virtual devices (taken at a path's first start,
  // given back at the shutdown) and what the audio system tells the paths.
  VirtualDeviceHold virtualDevices;
  AudioWatch audioWatch;
  bool watching;
  // ONNX Runtime's environment, held from the first start for the rest of
  // the engine: the runtime keeps one per process while a holder is left,
  // so the paths' runners share it instead of building it at every restart
  // (each build leaves some of what it allocated behind).
  const OrtApi* envApi = nullptr;
  OrtEnv* heldEnv = nullptr;
  void HoldRuntimeEnvironment();
  // Guards the current profile's fields while SetSamplingRate or the
  // configuration writes them and a path takes them (CurrentProfile).
  mutable std::mutex profileMutex;

 private:
  int EnumerateEndpoints(const Direction& dir, uint32_t* count, wchar_t** names, wchar_t** ids,
                         wchar_t* defaultId);
  void ListActiveEndpoints(const Direction& dir, const std::shared_ptr<platform::Endpoint>& systemDefault,
                           uint32_t* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId);
  void SelectDefaultWhenAsked(const Direction& dir);
};
