/*
 * Draws a peak level as a coloured bar with its figure to the right. setLevel stores the value and
 * asks for a repaint when it changed; paintEvent then maps decibels to pixels through Share and
 * takes the figure from text().
 */
#include "LevelBar.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr float kFloorDb = -60.0f;
constexpr float kAmberDb = -12.0f;
constexpr float kRedDb = -3.0f;
constexpr int kTextWidth = 74;

// The part of the bar a level fills: -60 dB gives 0, -12 gives 0.8, -3 gives 0.95 and 0 dB gives
// 1. Levels outside are held at the ends.
float Share(float db) { return std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f); }

}  // namespace

LevelBar::LevelBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LevelBar::setLevel(bool measured, float peakDb) {
  // An unchanged level returns early, so a caller that polls causes no needless repaint.
  if (measured == measured_ && (peakDb == peakDb_ || (std::isinf(peakDb) && std::isinf(peakDb_)))) return;
  measured_ = measured;
  peakDb_ = peakDb;
  update();
}

QString LevelBar::text() const {
  if (!measured_) return tr("no stream");
  if (!std::isfinite(peakDb_) || peakDb_ < -99.9f) return tr("silence");
  return QString::number(static_cast<double>(peakDb_), 'f', 1) + " dB";
}

QSize LevelBar::sizeHint() const { return {260, fontMetrics().height() + 6}; }
QSize LevelBar::minimumSizeHint() const { return {120, fontMetrics().height() + 6}; }

void LevelBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The rightmost kTextWidth pixels are kept for the figure, so the bar's length does not vary
  // with the text.
  const QRect bar = rect().adjusted(0, 2, -kTextWidth, -2);
  p.fillRect(bar, palette().color(QPalette::Base).darker(measured_ ? 110 : 102));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(bar.adjusted(0, 0, -1, -1));
  if (measured_ && std::isfinite(peakDb_)) {
    // The 1 and the 2 leave room for the frame: in a bar 202 pixels wide, -12 dB lies 160 pixels
    // into the inner 200.
    const auto x = [&](float db) { return bar.left() + 1 + static_cast<int>(Share(db) * (bar.width() - 2)); };
    const int end = x(peakDb_);
    const struct {
      float from, to;
      QColor color;
    } zones[] = {{kFloorDb, kAmberDb, QColor(60, 170, 80)},
                 {kAmberDb, kRedDb, QColor(230, 170, 40)},
                 {kRedDb, 0.0f, QColor(210, 60, 50)}};
    for (const auto& z : zones) {
      // Each zone is cut at the level, and one that starts beyond it comes out empty. At -6 dB
      // green is drawn whole, amber up to 0.9 of the width and red not at all.
      const int left = x(z.from), right = std::min(x(z.to), end);
      if (right > left) p.fillRect(QRect(left, bar.top() + 1, right - left, bar.height() - 2), z.color);
    }
  }
  p.setPen(palette().color(measured_ ? QPalette::WindowText : QPalette::PlaceholderText));
  p.drawText(QRect(bar.right() + 6, 0, kTextWidth - 6, height()), Qt::AlignVCenter | Qt::AlignRight, text());
}
