// Single keys from the terminal: the cbreak mode that delivers them unechoed
// one at a time (Ctrl-C still raises SIGINT), and the panel's key map, the
// one table for the dispatch and for the help.
#pragma once

#include <termios.h>

#include <cstdio>
#include <string>
#include <vector>

enum class KeyAction {
  kToggleMic,
  kToggleSpeaker,
  kToggleAec,
  kMicStrengthUp,
  kMicStrengthDown,
  kSpeakerStrengthUp,
  kSpeakerStrengthDown,
  kRecord,
  kReplay,
  kKeys,
  kQuit,
};

struct KeyBinding {
  char key;
  KeyAction action;
  const char* help;
};

const std::vector<KeyBinding>& KeyBindings();
void PrintKeys(FILE* out);

// Strength keys step by this many percent.
constexpr int kStrengthStepPercent = 10;

// Puts a terminal on fd into cbreak mode for the object's life (nothing when
// fd is no terminal) and restores the saved mode when destroyed or asked.
class TerminalMode {
 public:
  explicit TerminalMode(int fd);
  ~TerminalMode() { Restore(); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  bool active() const { return saved_; }
  // Sets cbreak mode again (after the shell took the terminal back during a
  // stop), when the process is in the terminal's foreground.
  void Reapply();
  void Restore();

 private:
  int fd_;
  bool saved_ = false;
  bool applied_ = false;
  termios original_{};
};

// Bytes read from the key input, turned into actions. End of input (read
// gives 0, or Ctrl-D) is kQuit. Escape sequences (arrow keys and the like)
// are dropped.
void DecodeKeys(const char* bytes, size_t n, std::vector<KeyAction>* actions);
