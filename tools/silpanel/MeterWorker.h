// The four level meters (PathMeters, the code `silctl run` shows its levels
// with), refreshed ten times a second on a thread of their own: opening a
// meter's stream may wait for the server.
#pragma once

#include <QObject>
#include <QTimer>

#include "PathMeters.h"

Q_DECLARE_METATYPE(PathLevels)

class MeterWorker : public QObject {
  Q_OBJECT

 public:
  MeterWorker();

 public slots:
  void start();
  void stop();
  void setEndpoints(const QString& inputId, const QString& outputId);

 signals:
  // The peaks since the last report.
  void levels(const PathLevels& levels);

 private:
  void refresh();

  PathMeters meters_;
  QTimer* timer_ = nullptr;
};
