#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace tna::base {

// A set of command-line options read with Go's flag rules: "-name" or "--name"; a text option
// takes "-name=value" or "-name value"; a switch is on when named alone and takes only
// "-name=value" with a boolean text; parsing stops at the first argument that is not an option
// ("-" counts as one) or after a lone "--". Parse reports outcomes instead of printing or
// exiting, so the caller decides what to write and which status to end with.
class FlagSet {
 public:
  enum class Outcome {
    kOk,
    kHelp,   // -h or -help without an option of that name: print Usage(), exit 0
    kError,  // print error, then Usage(), exit 2
  };

  struct ParseResult {
    Outcome outcome = Outcome::kOk;
    Error error;  // set with kError ("flag provided but not defined: -x", ...)
  };

  // `program` names the set in the usage header ("Usage of <program>:").
  explicit FlagSet(std::string program);
  FlagSet(FlagSet&&) noexcept = default;
  FlagSet& operator=(FlagSet&&) noexcept = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registers a text option. The returned value lives as long as the set and holds the default
  // until Parse changes it. A name registered twice is a programming error (std::logic_error).
  std::string* String(const std::string& name, std::string default_value, std::string help);
  // Registers a switch; see String.
  bool* Bool(const std::string& name, bool default_value, std::string help);

  // Reads `args` (the process's arguments after the program name), setting the values of the
  // options named; stops at the first error.
  ParseResult Parse(const std::vector<std::string>& args);

  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and one entry per option, sorted by name: "  -name string" (or
  // "  -name" for a switch), then a line "    \t<help>" with " (default ...)" added when the
  // default is not the empty text or off. A one-letter switch has its help on the
  // same line, after a tab.
  std::string Usage() const;

 private:
  struct Flag {
    bool is_bool = false;
    std::string text;
    bool on = false;
    std::string default_text;  // as the usage shows it
    std::string help;
  };

  Flag& Add(const std::string& name, std::string help);
  ParseResult ParseOne(const std::vector<std::string>& args, size_t& i, bool& done);

  std::string program_;
  std::map<std::string, std::unique_ptr<Flag>> flags_;  // sorted for Usage
  std::vector<std::string> rest_;
};

}  // namespace tna::base
