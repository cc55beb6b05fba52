#include "DenoiseOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* const kDenoiseUsage =
    "usage: sil-denoise [options] in.wav out.wav\n"
    "Runs a 16000 or 32000 Hz WAV file through the noise suppressor.\n"
    "\n"
    "The model comes from Default.silcfg in <system root>/System32/Orvane/SIL/\n"
    "(system root: $SystemRoot, else the install's default), unless:\n"
    "  --config FILE      read this configuration file instead (model names in it\n"
    "                     are taken relative to its folder)\n"
    "  --type KEYWORD     model type: DTLN, STLN, PHMAG, PMLN or PM2LN (default PMLN)\n"
    "  --model FILE       the (first) model file\n"
    "  --model2 FILE      the second-stage file (DTLN)\n"
    "  --block N          block length (default 512 at 16000 Hz, 1024 at 32000 Hz)\n"
    "  --hop N            hop length (default 128 at 16000 Hz, 256 at 32000 Hz)\n"
    "  --hann             multiply each analysis block by a Hann window\n"
    "Other options:\n"
    "  --strength PERCENT suppression strength, 0 to 100 (default: the\n"
    "                     configuration's microphone strength, else 100)\n"
    "  --spectrogram PNG  write a before/after spectrogram picture\n"
    "  --keep-delay       keep the model's delay (block - hop samples) in the output\n"
    "  --quiet            no progress bar\n"
    "  --help             this text\n";

namespace {

bool ParseInt(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v <= 0 || v > 1 << 20) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParsePercent(const char* text, float* value) {
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v >= 0.0f && v <= 100.0f)) return false;
  *value = v;
  return true;
}

}  // namespace

bool ParseDenoiseOptions(int argc, char** argv, DenoiseOptions* o, bool* help, std::string* error) {
  *help = false;
  std::string positional[2];
  int positionals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return true;
    } else if (arg == "--config") {
      if (!(v = value("--config"))) return false;
      o->configPath = v;
    } else if (arg == "--type") {
      if (!(v = value("--type"))) return false;
      o->modelType = v;
    } else if (arg == "--model") {
      if (!(v = value("--model"))) return false;
      o->model1 = v;
    } else if (arg == "--model2") {
      if (!(v = value("--model2"))) return false;
      o->model2 = v;
    } else if (arg == "--block" || arg == "--hop") {
      if (!(v = value(arg.c_str()))) return false;
      if (!ParseInt(v, arg == "--block" ? &o->blockLen : &o->blockShift)) {
        *error = arg + " needs a positive whole number, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--hann") {
      o->hann = true;
      o->hannGiven = true;
    } else if (arg == "--strength") {
      if (!(v = value("--strength"))) return false;
      if (!ParsePercent(v, &o->strengthPercent)) {
        *error = std::string("--strength needs a percentage from 0 to 100, not \"") + v + "\"";
        return false;
      }
    } else if (arg == "--spectrogram") {
      if (!(v = value("--spectrogram"))) return false;
      o->spectrogram = v;
    } else if (arg == "--keep-delay") {
      o->keepDelay = true;
    } else if (arg == "--quiet") {
      o->quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      if (positionals == 2) {
        *error = "more than one input and one output file given";
        return false;
      }
      positional[positionals++] = arg;
    }
  }
  if (positionals != 2) {
    *error = "an input and an output WAV file are needed";
    return false;
  }
  if (o->modelMode() && !o->configPath.empty()) {
    *error = "--config cannot be combined with --type or --model";
    return false;
  }
  if (!o->modelType.empty() && o->model1.empty()) {
    *error = "--type needs --model";
    return false;
  }
  o->input = positional[0];
  o->output = positional[1];
  return true;
}
