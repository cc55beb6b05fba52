// The person's choices, remembered in the panel's own settings file
// (QSettings: ~/.config/SILonnxLib/silpanel.conf) and applied at the next
// start. Endpoints are kept by identifier, with the name for the note when
// one is gone; an empty identifier is the system default.
#pragma once

#include <QMetaType>
#include <QString>

struct Choices {
  QString inputId, inputName;
  QString outputId, outputName;
  bool micOn = true, speakerOn = true;
  int micStrength = 100, speakerStrength = 100;  // percent
  bool aecOn = true;
  int rate = 16000;
  int device = 0;
};

Q_DECLARE_METATYPE(Choices)

// The remembered choices; each missing or unusable entry keeps its default.
Choices LoadChoices();
void SaveChoices(const Choices& choices);
