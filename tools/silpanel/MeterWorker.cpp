/*
 * Each timer tick refreshes the meters, emits their levels and then resets them, so a report
 * covers only the time since the one before.
 */
#include "MeterWorker.h"

namespace {

constexpr int kRefreshMs = 100;

}  // namespace

MeterWorker::MeterWorker() {
  // Parented to this, so moveToThread() takes the timer along.
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, &MeterWorker::refresh);
}

void MeterWorker::start() { timer_->start(); }

// The meters' streams close with the object, on this thread.
void MeterWorker::stop() { timer_->stop(); }

void MeterWorker::setEndpoints(const QString& inputId, const QString& outputId) {
  meters_.SetEndpoints(inputId.toStdWString(), outputId.toStdWString());
}

void MeterWorker::refresh() {
  meters_.Refresh();
  emit levels(meters_.Levels());
  meters_.Reset();
}
