// TraceCapture: collects every trace line the media runtime writes while the
// capture lives, so a test can assert the exact composed report lines.
//
//   #include "TraceCapture.h"
//   using ::testing::ElementsAre;
//
//   TraceCapture capture;                       // loads the runtime, installs its sink
//   ... code that reports a failure ...
//   EXPECT_THAT(capture.lines(), ElementsAre(L"Assertion failed:initFFT() - check if the proper IPP DLL is available"));
//   EXPECT_EQ(capture.records()[0].scope, L"dspmath");
//   capture.clear();                            // forget what was collected so far
//
// lines() gives the texts alone; records() also the source unit (last path
// component), line, level and scope of each. The runtime is loaded through
// the library's own holder (zel::ZELFactoryHelper, "zelrt64.dll" by the
// library's loading rule), so the capture sees exactly the module the reports
// go to; it keeps one reference on it while it lives. A missing runtime fails
// the test at construction: the test target needs
// `add_dependencies(<target> zelrt64)` only if it does not link silcore.
//
// One capture at a time (the runtime has one sink). Lines may come from any
// thread; the capture is safe to read while reports are still made. Lines keep
// going to standard error as well.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/Loader.h"
#include "zel/ZELFactoryHelper.h"
#include "zelrt/zelrt.h"

struct TraceRecord {
  std::wstring unit;   // source unit: last component of the reporting source path
  int line = 0;        // line in that source file
  int level = 0;       // trace level (the library reports at 0)
  std::wstring scope;  // scope of the reporting unit, e.g. L"DTLN-onnx"
  std::wstring text;   // the line as written
};

class TraceCapture {
 public:
  TraceCapture() {
    zel::ZELFactoryHelper& helper = zel::ZELFactoryHelper::instance();
    if (helper.Load() != zel::ZEL_OK) {
      ADD_FAILURE() << "TraceCapture: the media runtime (libzelrt64.so) could not be loaded";
      return;
    }
    loaded_ = true;
    setSink_ = reinterpret_cast<zel::ZELSetTraceSinkFn>(
        platform::loader().getProcAddress(helper.module(), zel::kZELSetTraceSinkName));
    if (setSink_ == nullptr) {
      ADD_FAILURE() << "TraceCapture: the media runtime has no " << zel::kZELSetTraceSinkName;
      return;
    }
    setSink_(&TraceCapture::Collect, this);
  }

  ~TraceCapture() {
    if (setSink_ != nullptr) setSink_(nullptr, nullptr);
    if (loaded_) zel::ZELFactoryHelper::instance().Release();
  }

  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // True when the sink is installed.
  bool ready() const { return setSink_ != nullptr; }

  // The texts of the lines written so far, in order.
  std::vector<std::wstring> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> texts;
    texts.reserve(records_.size());
    for (const TraceRecord& r : records_) texts.push_back(r.text);
    return texts;
  }

  // The lines written so far with all their fields, in order.
  std::vector<TraceRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  static void Collect(void* context, const zel::ZELTraceRecord* record) {
    auto* self = static_cast<TraceCapture*>(context);
    TraceRecord r;
    r.unit = record->sourceUnit != nullptr ? record->sourceUnit : L"";
    r.line = record->line;
    r.level = record->level;
    r.scope = record->scope != nullptr ? record->scope : L"";
    r.text = record->text != nullptr ? record->text : L"";
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(std::move(r));
  }

  mutable std::mutex mutex_;
  std::vector<TraceRecord> records_;
  bool loaded_ = false;
  zel::ZELSetTraceSinkFn setSink_ = nullptr;
};
