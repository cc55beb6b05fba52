/*
 * Turns the command line into a DenoiseOptions and holds the help text. Parsing runs in two steps:
 * a loop over the arguments fills the options and collects the words that are not options, then,
 * once it is known whether -o was given, those words become inputs and output and the combinations
 * are checked. The first problem ends the parse with a message, so a caller gets one error at a
 * time. Number parsing sits in two small helpers that accept a text only as a whole.
 */
#include "DenoiseOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/EngineLimits.h"

// An empty systemRoot prints as "(unusable)". The first literal is wrapped in a std::string so
// that the + operators after it join strings.
std::string DenoiseUsage(const std::string& systemRoot) {
  return std::string(
             "usage: sil-denoise [options] in.wav out.wav\n"
             "       sil-denoise [options] -o OUTDIR in1.wav [in2.wav ...]\n"
             "Removes noise from WAV files: mono or multichannel, 8-, 16-, 24- or 32-bit PCM or\n"
             "32-bit float, 8000 to 96000 Hz. Each channel is resampled to the model's rate\n"
             "(libsoxr, high quality), run through a runner of its own and resampled back; the\n"
             "output has the input's rate, channels and sample format and lines up with it.\n"
             "\n"
             "The model comes from Default.silcfg in <system root>/System32/Orvane/SIL/, the\n"
             "system root being $SystemRoot, else the install's default; now ") +
         (systemRoot.empty() ? "(unusable)" : systemRoot) +
         ".\n"
         "Instead:\n"
         "  --config FILE      read this configuration file (model names in it are taken\n"
         "                     relative to its folder)\n"
         "  --type KEYWORD     model type: DTLN, STLN, PHMAG, PMLN or PM2LN (default PMLN)\n"
         "  --model FILE       the (first) model file\n"
         "  --model2 FILE      the second-stage file (DTLN)\n"
         "  --block N          block length (default 512 at 16000 Hz, 1024 at 32000 Hz)\n"
         "  --hop N            hop length (default 128 at 16000 Hz, 256 at 32000 Hz)\n"
         "  --hann             multiply each analysis block by a Hann window\n"
         "Other options:\n"
         "  --rate 16000|32000 the model's rate; 32000 takes the configuration's 32000 Hz\n"
         "                     profile (default: 32000 for a 32000 Hz input, else 16000)\n"
         "  --strength PERCENT suppression strength of PMLN and PM2LN models, 0 to 100,\n"
         "                     mixed with the input in time (default: the configuration's\n"
         "                     microphone strength, else 100)\n"
         "  --out-format F     pcm8, pcm16, pcm24, pcm32 or float (default: the input's)\n"
         "  -o DIR             write each output as DIR/<input's file name>\n"
         "  --jobs N           files processed at once (default: the number of cores)\n"
         "  --spectrogram PNG  a before/after spectrogram picture (one input file)\n"
         "  --keep-delay       keep the model's delay (block - hop samples) in the output\n"
         "  --no-pipeline      run DTLN's two stages on one thread (by default they overlap\n"
         "                     on two cores when a core is free)\n"
         "  --quiet            no progress bar\n"
         "  --verbose          also the library's own console lines, and start-up times\n"
         "  --help             this text\n"
         "Outputs are written under a temporary name and renamed when complete. Exit\n"
         "status: 0 when every file was written, 1 when any failed, 2 for a bad command line.\n";
}

namespace {

// Reads a whole decimal number from 1 to 1048576 (1 << 20), which fits an int. *value is written
// only on success, so a refused text leaves the default in place.
bool ParseInt(const char* text, int* value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // end == text means no digits were found, as in "abc"; a character left at *end refuses "12x".
  if (errno != 0 || end == text || *end != '\0' || v <= 0 || v > 1 << 20) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParsePercent(const char* text, float* value) {
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
  // The range test is written as a negation so that "nan", which strtof accepts, is refused: both
  // comparisons with NaN are false.
  if (errno != 0 || end == text || *end != '\0' || !(v >= 0.0f && v <= 100.0f)) return false;
  *value = v;
  return true;
}

}  // namespace

// On false the options may be partly filled, so they are not to be used.
bool ParseDenoiseOptions(int argc, char** argv, DenoiseOptions* o, bool* help, std::string* error) {
  *help = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Steps i on to the option's value, so the loop does not see that word again; it is taken as
    // it stands, even with a leading dash. Null, with *error set, when the option is the last
    // word.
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
      // Leaves before the remaining words and the combination checks, so a caller must look at
      // *help before using the options.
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
    } else if (arg == "--block" || arg == "--hop" || arg == "--jobs") {
      if (!(v = value(arg.c_str()))) return false;
      // All three must be at least 1, so the 0 that stands for the default comes only from leaving
      // the option out.
      int* target = arg == "--block" ? &o->blockLen : arg == "--hop" ? &o->blockShift : &o->jobs;
      if (!ParseInt(v, target)) {
        *error = arg + " needs a positive whole number, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--rate") {
      if (!(v = value("--rate"))) return false;
      // ParseInt stores the number before it is compared: 8000 is written to modelRate and then
      // refused.
      if (!ParseInt(v, &o->modelRate) || (o->modelRate != kProfile1Rate && o->modelRate != kProfile2Rate)) {
        *error = std::string("--rate takes 16000 or 32000, not \"") + v + "\"";
        return false;
      }
    } else if (arg == "--out-format") {
      if (!(v = value("--out-format"))) return false;
      if (!SampleFormatFromKeyword(v, &o->outFormat)) {
        *error = std::string("--out-format takes ") + kSampleFormatKeywords + ", not \"" + v + "\"";
        return false;
      }
      // Needed because outFormat starts as kPcm16, which cannot be told from a request for pcm16.
      o->outFormatGiven = true;
    } else if (arg == "-o") {
      if (!(v = value("-o"))) return false;
      o->outDir = v;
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
    } else if (arg == "--no-pipeline") {
      o->pipeline = false;
    } else if (arg == "--quiet") {
      o->quiet = true;
    } else if (arg == "--verbose") {
      o->verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  // Decided after the loop, so -o may stand before or after the files.
  if (o->batch()) {
    if (positional.empty()) {
      *error = "-o needs at least one input WAV file";
      return false;
    }
    o->inputs = positional;
  } else {
    if (positional.size() != 2) {
      *error = positional.size() < 2 ? "an input and an output WAV file are needed"
                                     : "more than one input and one output file given (use -o DIR for many)";
      return false;
    }
    o->inputs = {positional[0]};
    o->output = positional[1];
  }
  // Without -o there is exactly one input by now, so this can fail only in batch mode.
  if (!o->spectrogram.empty() && o->inputs.size() != 1) {
    *error = "--spectrogram takes one input file";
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
  return true;
}
