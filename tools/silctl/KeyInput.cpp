/*
 * Switches a terminal to unechoed, byte-at-a-time input and back, and turns the bytes read from it
 * into panel actions. One static table holds key, action and help text, so the printed help and
 * the decoder agree. The constructor saves the terminal's settings; Reapply and Restore both work
 * from that saved copy and act only from the terminal's foreground process group.
 */
#include "KeyInput.h"

#include <unistd.h>

#include <cctype>

namespace {

constexpr char kEscape = 0x1b;
constexpr char kEndOfTransmission = 0x04;  // Ctrl-D

}  // namespace

const std::vector<KeyBinding>& KeyBindings() {
  static const std::vector<KeyBinding> keys = {
      {'m', KeyAction::kToggleMic, "microphone suppression on/off"},
      {'s', KeyAction::kToggleSpeaker, "speaker suppression on/off"},
      {'e', KeyAction::kToggleAec, "echo cancellation on/off"},
      {'+', KeyAction::kMicStrengthUp, "microphone strength up 10 %"},
      {'-', KeyAction::kMicStrengthDown, "microphone strength down 10 %"},
      {'>', KeyAction::kSpeakerStrengthUp, "speaker strength up 10 %"},
      {'<', KeyAction::kSpeakerStrengthDown, "speaker strength down 10 %"},
      {'r', KeyAction::kRecord, "record the 30 s test sample (again: cancel)"},
      {'p', KeyAction::kReplay, "replay the test sample through the speaker path (again: stop)"},
      {'?', KeyAction::kKeys, "show or hide these keys"},
      {'q', KeyAction::kQuit, "quit (as do Ctrl-C, SIGTERM and end of input)"},
  };
  return keys;
}

void PrintKeys(FILE* out) {
  std::fprintf(out, "keys:\n");
  for (const KeyBinding& k : KeyBindings()) std::fprintf(out, "  %c  %s\n", k.key, k.help);
}

TerminalMode::TerminalMode(int fd) : fd_(fd) {
  // On a pipe or file saved_ stays false, which turns Reapply and Restore into no-ops.
  if (!isatty(fd_) || tcgetattr(fd_, &original_) != 0) return;
  saved_ = true;
  Reapply();
}

void TerminalMode::Reapply() {
  if (!saved_ || tcgetpgrp(fd_) != getpgrp()) return;
  termios mode = original_;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // A read blocks until one byte is there and has no timeout, so a result of 0 means end of input,
  // as DecodeKeys takes it.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  applied_ = tcsetattr(fd_, TCSANOW, &mode) == 0;
}

void TerminalMode::Restore() {
  // In the background the shell owns the mode (and a change would stop us).
  if (!applied_ || tcgetpgrp(fd_) != getpgrp()) return;
  tcsetattr(fd_, TCSANOW, &original_);
  applied_ = false;
}

void DecodeKeys(const char* bytes, size_t n, std::vector<KeyAction>* actions) {
  if (n == 0) {
    actions->push_back(KeyAction::kQuit);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    // An escape sequence arrives in one read; the rest of it is no key.
    if (bytes[i] == kEscape) return;
    // With ICANON off the terminal passes Ctrl-D on as a plain byte instead of ending the input.
    if (bytes[i] == kEndOfTransmission) {
      actions->push_back(KeyAction::kQuit);
      continue;
    }
    // 'M' works like 'm'. The unsigned char cast is needed because tolower is undefined for
    // negative values, which bytes above 0x7f may be.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(bytes[i])));
    for (const KeyBinding& k : KeyBindings()) {
      if (k.key == c) actions->push_back(k.action);
    }
  }
}
