/*
 * Turns command-line arguments into option values and renders the usage text. Registration goes
 * through Add, which gives each option its own heap-allocated Flag, so the pointers handed to
 * callers stay good while the map grows or the set is moved. Parse then steps through the
 * arguments with ParseOne, which writes into those same Flag objects; callers register first,
 * parse next and read through their pointers afterwards. Usage reads the stored default text, not
 * the current value, so it prints the same before and after parsing.
 */
#include "base/flags.h"

#include <stdexcept>

#include "base/quote.h"

namespace tna::base {
namespace {

// The texts Go's strconv.ParseBool accepts.
bool ParseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return true;
  }
  // `out` keeps its value here, so a rejected text leaves the switch as it was.
  return false;
}

FlagSet::ParseResult Failure(std::string text) {
  return {FlagSet::Outcome::kError, Error(std::move(text))};
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

FlagSet::Flag& FlagSet::Add(const std::string& name, std::string help) {
  // ParseOne cuts a name at its first '=' and rejects an empty name or a further dash, so an
  // option named this way could not be reached from the command line.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    throw std::logic_error("flag " + QuoteText(name) + " has an invalid name");
  }
  auto [it, inserted] = flags_.try_emplace(name, std::make_unique<Flag>());
  if (!inserted) throw std::logic_error("flag redefined: " + name);
  it->second->help = std::move(help);
  return *it->second;
}

std::string* FlagSet::String(const std::string& name, std::string default_value, std::string help) {
  Flag& f = Add(name, std::move(help));
  // Copied first, because the move on the next line takes the text out of default_value.
  f.default_text = default_value;
  f.text = std::move(default_value);
  return &f.text;
}

bool* FlagSet::Bool(const std::string& name, bool default_value, std::string help) {
  Flag& f = Add(name, std::move(help));
  f.is_bool = true;
  f.on = default_value;
  f.default_text = default_value ? "true" : "false";
  return &f.on;
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  // Arguments of an earlier Parse are dropped at once, so Args() is empty after an error or a help
  // request.
  rest_.clear();
  size_t i = 0;
  bool done = false;
  while (!done) {
    ParseResult r = ParseOne(args, i, done);
    if (r.outcome != Outcome::kOk) return r;
  }
  // `i` is the first argument not consumed: with a switch v, {"-v", "--", "a"} stops at i = 2 and
  // leaves {"a"}.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

FlagSet::ParseResult FlagSet::ParseOne(const std::vector<std::string>& args, size_t& i,
                                       bool& done) {
  if (i >= args.size()) {
    done = true;
    return {};
  }
  const std::string& s = args[i];
  if (s.size() < 2 || s[0] != '-') {
    done = true;
    return {};
  }
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      ++i;
      done = true;
      return {};
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Failure("bad flag syntax: " + s);
  // Stepping past the option now makes args[i] the candidate for its value further down.
  ++i;

  bool has_value = false;
  std::string value;
  // Only the first '=' splits, so "-o=a=b" sets o to "a=b".
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }

  const auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only when no option has this name, so a registered "h" or "help" takes precedence.
    if (name == "help" || name == "h") return {Outcome::kHelp, {}};
    return Failure("flag provided but not defined: -" + name);
  }
  Flag& f = *it->second;
  if (f.is_bool) {
    // A switch never takes the next argument as its value.
    if (!has_value) {
      f.on = true;
    } else if (!ParseBool(value, f.on)) {
      return Failure("invalid boolean value " + QuoteText(value) + " for -" + name +
                     ": parse error");
    }
    return {};
  }
  // The next argument is taken whatever it looks like: "-o -v" sets o to "-v". "-o=" already has a
  // value, the empty text, and takes nothing more.
  if (!has_value && i < args.size()) {
    value = args[i++];
    has_value = true;
  }
  if (!has_value) return Failure("flag needs an argument: -" + name);
  f.text = std::move(value);
  return {};
}

std::string FlagSet::Usage() const {
  std::string out = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    // A `word` in back quotes names the value in the usage line; otherwise the kind does.
    std::string help = f->help;
    std::string value_name = f->is_bool ? "" : "string";
    // "write to `file`" gives the value name "file" and the help "write to file"; a lone back
    // quote stays in the text.
    if (const size_t open = help.find('`'); open != std::string::npos) {
      if (const size_t close = help.find('`', open + 1); close != std::string::npos) {
        value_name = help.substr(open + 1, close - open - 1);
        help = help.substr(0, open) + value_name + help.substr(close + 1);
      }
    }
    if (!value_name.empty()) line += " " + value_name;
    // Four characters is "  -x", a one-letter option without a value name, which is short enough
    // to share its line with the help.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : help) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (f->is_bool) {
      if (f->default_text == "true") line += " (default true)";
    } else if (!f->default_text.empty()) {
      line += " (default " + QuoteText(f->default_text) + ")";
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace tna::base
