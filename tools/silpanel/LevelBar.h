// A level meter: a bar over -60..0 dB, green up to -12 dB, amber to -3,
// red above, with the peak in dB; greyed with "no stream" when unmeasured.
#pragma once

#include <QWidget>

class LevelBar : public QWidget {
  Q_OBJECT

 public:
  explicit LevelBar(QWidget* parent = nullptr);

  void setLevel(bool measured, float peakDb);
  bool measured() const { return measured_; }
  float peakDb() const { return peakDb_; }
  // The figure as shown: "-6.0 dB", "silence", "no stream".
  QString text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool measured_ = false;
  float peakDb_ = 0.0f;
};
