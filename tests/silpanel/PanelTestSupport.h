// What the silpanel tests share: a window driven on a private audio server,
// the noisy speech they play, and calls run on the library worker's thread
// (the one thread the panel calls the library from).
#pragma once

#include <QComboBox>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "LibraryWorker.h"
#include "LiveRig.h"

namespace siltest {

constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";

// Speech plus white noise at 5 dB, peaking at 0.5, with a second of silence
// in front and behind: clean and noisy at rate.
struct NoisySpeech {
  std::vector<float> clean, noisy;
};
NoisySpeech MakeNoisySpeech(int rate, std::string* why);

// Runs call on the worker's thread and waits for it.
inline void OnWorker(LibraryWorker* worker, const std::function<void(SilLibrary&)>& call) {
  QMetaObject::invokeMethod(
      worker, [worker, &call] { call(worker->library()); }, Qt::BlockingQueuedConnection);
}

// The combo box items' texts, in order.
std::vector<QString> Items(const QComboBox* list);

}  // namespace siltest
