#include "LogView.h"

#include <QFile>
#include <QScrollBar>

namespace {

constexpr int kFollowMs = 500;
constexpr int kMostLines = 2000;

}  // namespace

LogView::LogView(const QString& path, QWidget* parent) : QPlainTextEdit(parent), path_(path) {
  setReadOnly(true);
  setMaximumBlockCount(kMostLines);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFont(QFont("monospace"));
  timer_.setInterval(kFollowMs);
  connect(&timer_, &QTimer::timeout, this, &LogView::follow);
  timer_.start();
  follow();
}

// Reads what was appended since the last look; a file written anew starts
// over.
void LogView::follow() {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  if (file.size() < offset_) {
    clear();
    offset_ = 0;
  }
  if (file.size() == offset_ || !file.seek(offset_)) return;
  QByteArray bytes = file.readAll();
  // Whole lines only; the rest waits for its end.
  const int end = bytes.lastIndexOf('\n');
  if (end < 0) return;
  bytes.truncate(end);
  offset_ += end + 1;
  const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
  appendPlainText(QString::fromUtf8(bytes));
  if (atEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
