/*
 * Parses the command-line options of the processing commands from one table and prints the help
 * from the same table. Each row joins a name and a group bit to a setter that checks the text and
 * stores it in ProcessOptions, while the parser itself only splits arguments and finds rows. An
 * option outside the command's mask is reported as unknown and left out of the help. Parsing stops
 * at the first error, with the values of earlier arguments already stored.
 */
#include "ProcessOptions.h"

#include <cmath>
#include <cstdlib>

namespace {

using Setter = bool (*)(const std::string& value, ProcessOptions* out);

struct Option {
  const char* name;
  const char* value;  // the value's placeholder
  unsigned group;
  // Returns false to refuse the value; the parser then writes the error line, using the
  // placeholder above.
  Setter set;
  const char* help;
};

bool OnOff(const std::string& value, bool* out) {
  if (value != "on" && value != "off") return false;
  *out = value == "on";
  return true;
}

bool Percent(const std::string& value, std::optional<float>* out) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // An empty string needs its own test, as strtod would leave end at the terminator and give 0.
  // "50%" fails on the leftover '%', and "nan" needs isfinite because both range comparisons are
  // false for it.
  if (value.empty() || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 100.0) return false;
  *out = static_cast<float>(v);
  return true;
}

const Option kOptions[] = {
    {"--input", "NAME|ID", kOptionInput,
     [](const std::string& v, ProcessOptions* o) { return !(o->input = v).empty(); },
     "microphone by identifier or friendly name (default: the system's default)"},
    {"--output", "NAME|ID", kOptionOutput,
     [](const std::string& v, ProcessOptions* o) { return !(o->output = v).empty(); },
     "speakers by identifier or friendly name (default: the system's default)"},
    {"--mic", "on|off", kOptionSwitches,
     [](const std::string& v, ProcessOptions* o) { return OnOff(v, &o->micOn); },
     "microphone suppression (on; off passes the microphone through)"},
    {"--speaker", "on|off", kOptionSwitches,
     [](const std::string& v, ProcessOptions* o) { return OnOff(v, &o->speakerOn); },
     "speaker suppression (on; off passes the virtual speaker through)"},
    {"--mic-strength", "PERCENT", kOptionMicStrength,
     [](const std::string& v, ProcessOptions* o) { return Percent(v, &o->micStrengthPercent); },
     "microphone suppression strength, 0 to 100 (default: the configuration's)"},
    {"--speaker-strength", "PERCENT", kOptionSpeakerStrength,
     [](const std::string& v, ProcessOptions* o) { return Percent(v, &o->speakerStrengthPercent); },
     "speaker suppression strength, 0 to 100 (default: the configuration's)"},
    {"--aec", "on|off", kOptionAec,
     [](const std::string& v, ProcessOptions* o) {
       // OnOff needs a plain bool, and aecOn must stay unset on a bad value, since unset means the
       // configuration decides.
       bool on = false;
       if (!OnOff(v, &on)) return false;
       o->aecOn = on;
       return true;
     },
     "echo cancellation on the microphone path (default: the configuration's)"},
    {"--rate", "16000|32000", kOptionRate,
     [](const std::string& v, ProcessOptions* o) {
       // The exact text match leaves atoi just two possible inputs, so its lack of error reporting
       // does not matter.
       if (v != "16000" && v != "32000") return false;
       o->rate = std::atoi(v.c_str());
       return true;
     },
     "the paths' sample rate and model profile (default: the configuration's first)"},
    {"--log", "FILE", kOptionLog,
     [](const std::string& v, ProcessOptions* o) { return !(o->log = v).empty(); },
     "where the library's own output goes (default: $XDG_STATE_HOME/silonnxlib/silctl.log)"},
};

const Option* Find(const std::string& name, unsigned allowed) {
  for (const Option& o : kOptions) {
    // --mic and --speaker share one group bit, so a command takes both or neither.
    if ((o.group & allowed) != 0 && name == o.name) return &o;
  }
  return nullptr;
}

}  // namespace

bool ParseProcessOptions(const char* command, const std::vector<std::string>& args, unsigned allowed,
                         size_t maxPositional, ProcessOptions* out, std::string* error) {
  const std::string see = std::string(" (see silctl ") + command + " --help)";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single dash does not make an option: "-x" is positional, while a bare "--" goes on to the
    // lookup and is refused there.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (out->positional.size() >= maxPositional) {
        *error = std::string("'") + command + "' takes no argument '" + arg + "'" + see;
        return false;
      }
      out->positional.push_back(arg);
      continue;
    }
    // --name value or --name=value
    const size_t equals = arg.find('=');
    // Without '=' equals is npos and the whole argument is the name. Only the first '=' splits, so
    // "--log=a=b" gives the value "a=b".
    const std::string name = arg.substr(0, equals);
    const Option* option = Find(name, allowed);
    if (option == nullptr) {
      *error = "unknown option '" + name + "' for '" + command + "'" + see;
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even if it begins with "--", and the increment
      // keeps it from being parsed again.
      value = args[++i];
    } else {
      *error = name + " needs a value: " + option->value;
      return false;
    }
    if (!option->set(value, out)) {
      *error = "bad value '" + value + "' for " + name + ": " + option->value;
      return false;
    }
  }
  return true;
}

void PrintProcessOptions(FILE* out, unsigned allowed) {
  for (const Option& o : kOptions) {
    if ((o.group & allowed) == 0) continue;
    // The longest entry, "--speaker-strength PERCENT", is exactly 26 characters; a longer one
    // would push its help text out of the column.
    const std::string left = std::string(o.name) + " " + o.value;
    std::fprintf(out, "  %-26s %s\n", left.c_str(), o.help);
  }
}
