// The details pane: what the library printed, followed in its log file.
#pragma once

#include <QPlainTextEdit>
#include <QTimer>

class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogView(const QString& path, QWidget* parent = nullptr);
  const QString& path() const { return path_; }

 private:
  void follow();

  QString path_;
  qint64 offset_ = 0;
  QTimer timer_;
};
