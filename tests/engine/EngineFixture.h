// A fresh engine over a simulated audio world and a system root of its own:
// SystemRoot points at a temporary folder holding
// System32/Orvane/SIL/Default.silcfg when a test writes one.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "engine/CSILonnxLib.h"
#include "engine/EngineForTesting.h"
#include "engine/GetEngine.h"
#include "engine/PowerFlags.h"
#include "platform/Audio.h"
#include "platform/sim/AudioWorld.h"

// The configuration that the working installation uses for the default profiles.
constexpr char kWorkingConfig[] =
    "BLOCK_SIZE1:512\nDATA_SIZE1:128\nBLOCK_SIZE2:1024\nDATA_SIZE2:256\n";

class EngineFixture : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineForTesting();
    platform::installAudio(&world);
    const char* previous = std::getenv("SystemRoot");
    if (previous != nullptr) savedRoot_ = previous, hadRoot_ = true;
    setenv("SystemRoot", root.path().c_str(), 1);
    tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    std::filesystem::create_directories(root.path() / "tmp");
    setenv("TMPDIR", (root.path() / "tmp").c_str(), 1);
    // The user's temporary folder is then one under the test's TMPDIR, never
    // the runtime folder of the session the tests run in.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = runtime, hadRuntime_ = true;
    unsetenv("XDG_RUNTIME_DIR");
    g_dcPowerMode = false;
    g_dcPowerSaver = false;
    g_dcSilenceGate = false;
  }
  void TearDown() override {
    ResetEngineForTesting();
    platform::installAudio(nullptr);
    if (hadRoot_) setenv("SystemRoot", savedRoot_.c_str(), 1); else unsetenv("SystemRoot");
    if (!tmp_.empty()) setenv("TMPDIR", tmp_.c_str(), 1); else unsetenv("TMPDIR");
    if (hadRuntime_) setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
  }

  // The configuration folder as the engine forms it, with its trailing '/'.
  std::string configDir() const { return (root.path() / "System32/Orvane/SIL/").string(); }
  void writeConfig(const std::string& text) { root.write("System32/Orvane/SIL/Default.silcfg", text); }
  CSILonnxLib& engine() { return *GetEngine(); }
  // Where the engine keeps the test sample: the user's own folder under the
  // test's TMPDIR, made here (mode 0700) for a test that writes the file first.
  std::string samplePath() const {
    const std::filesystem::path folder = root.path() / "tmp" / ("silonnxlib-" + std::to_string(geteuid()));
    mkdir(folder.c_str(), 0700);
    return (folder / "ANSSample.wav").string();
  }

  // Adds an active endpoint.
  void addEndpoint(platform::DataFlow flow, const std::wstring& id, const std::wstring& name) {
    platform::sim::SimEndpoint e;
    e.id = id;
    e.friendlyName = name;
    e.flow = flow;
    world.addEndpoint(e);
  }

  TempFolder root;
  platform::sim::AudioWorld world;

 private:
  std::string savedRoot_;
  bool hadRoot_ = false;
  std::string tmp_;
  std::string savedRuntime_;
  bool hadRuntime_ = false;
};
