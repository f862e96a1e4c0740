#include "base/flags.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tna::base {
namespace {

// The agent's own option set.
struct AgentFlags {
  FlagSet set{"tna"};
  std::string* config = set.String("config", "config.yaml", "path to YAML configuration file");
  bool* once = set.Bool("once", false, "collect and send once, then exit");
  bool* dashboard = set.Bool("local-dashboard", false, "run a local realtime dashboard");
  std::string* addr =
      set.String("dashboard-addr", "127.0.0.1:9090", "local dashboard listen address");
  bool* send = set.Bool("send", false, "send dashboard collections to the configured API");
};

using Args = std::vector<std::string>;

TEST(FlagSet, ParsesValuesAndStopsWhereGoDoes) {
  const struct {
    Args args;
    std::string config;
    bool once, dashboard;
    std::string addr;
    bool send;
    Args rest;
  } cases[] = {
      {{}, "config.yaml", false, false, "127.0.0.1:9090", false, {}},
      {{"-once"}, "config.yaml", true, false, "127.0.0.1:9090", false, {}},
      {{"--once", "--send"}, "config.yaml", true, false, "127.0.0.1:9090", true, {}},
      {{"-config", "x.yaml"}, "x.yaml", false, false, "127.0.0.1:9090", false, {}},
      {{"--config=x=y.yaml"}, "x=y.yaml", false, false, "127.0.0.1:9090", false, {}},
      {{"-config="}, "", false, false, "127.0.0.1:9090", false, {}},
      // A text option takes the next argument whatever it looks like.
      {{"-config", "-once"}, "-once", false, false, "127.0.0.1:9090", false, {}},
      {{"-local-dashboard", "-dashboard-addr", "0.0.0.0:8080", "-send"},
       "config.yaml",
       false,
       true,
       "0.0.0.0:8080",
       true,
       {}},
      {{"-config", "a", "-config", "b"}, "b", false, false, "127.0.0.1:9090", false, {}},
      // A switch never takes the next argument; "false" is where the options end.
      {{"-once", "false", "-send"},
       "config.yaml",
       true,
       false,
       "127.0.0.1:9090",
       false,
       {"false", "-send"}},
      {{"-once", "extra", "-send"},
       "config.yaml",
       true,
       false,
       "127.0.0.1:9090",
       false,
       {"extra", "-send"}},
      {{"-", "-once"}, "config.yaml", false, false, "127.0.0.1:9090", false, {"-", "-once"}},
      {{"--", "-once"}, "config.yaml", false, false, "127.0.0.1:9090", false, {"-once"}},
      {{"-send", "--", "--", "x"},
       "config.yaml",
       false,
       false,
       "127.0.0.1:9090",
       true,
       {"--", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    AgentFlags f;
    auto r = f.set.Parse(c.args);
    ASSERT_EQ(r.outcome, FlagSet::Outcome::kOk) << r.error.text();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(*f.config, c.config);
    EXPECT_EQ(*f.once, c.once);
    EXPECT_EQ(*f.dashboard, c.dashboard);
    EXPECT_EQ(*f.addr, c.addr);
    EXPECT_EQ(*f.send, c.send);
    EXPECT_EQ(f.set.Args(), c.rest);
  }
}

TEST(FlagSet, SwitchValuesAfterEquals) {
  const struct {
    std::string value;
    bool on;
  } cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FlagSet set("tna");
    bool* off_by_default = set.Bool("once", false, "");
    bool* on_by_default = set.Bool("verbose", true, "");
    auto r = set.Parse({"-once=" + c.value, "--verbose=" + c.value});
    ASSERT_EQ(r.outcome, FlagSet::Outcome::kOk) << r.error.text();
    EXPECT_EQ(*off_by_default, c.on);
    EXPECT_EQ(*on_by_default, c.on);
  }
}

TEST(FlagSet, Errors) {
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"-config"}, "flag needs an argument: -config"},
      {{"--dashboard-addr"}, "flag needs an argument: -dashboard-addr"},
      {{"-once=x"}, R"(invalid boolean value "x" for -once: parse error)"},
      {{"-once="}, R"(invalid boolean value "" for -once: parse error)"},
      {{"--send=yes"}, R"(invalid boolean value "yes" for -send: parse error)"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-Once"}, "flag provided but not defined: -Once"},
      {{"-once", "-x", "-send"}, "flag provided but not defined: -x"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    AgentFlags f;
    auto r = f.set.Parse(c.args);
    EXPECT_EQ(r.outcome, FlagSet::Outcome::kError);
    EXPECT_EQ(r.error.text(), c.error);
  }
}

TEST(FlagSet, HelpWhenNotDefined) {
  for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--h"}, Args{"--help"}, Args{"-help=1"},
                           Args{"-once", "-h", "-x"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    AgentFlags f;
    auto r = f.set.Parse(args);
    EXPECT_EQ(r.outcome, FlagSet::Outcome::kHelp);
    EXPECT_FALSE(r.error);
  }

  // Once defined, -h is an ordinary option.
  FlagSet set("tool");
  bool* h = set.Bool("h", false, "");
  auto r = set.Parse({"-h"});
  EXPECT_EQ(r.outcome, FlagSet::Outcome::kOk);
  EXPECT_TRUE(*h);
}

TEST(FlagSet, AgentUsage) {
  AgentFlags f;
  EXPECT_EQ(f.set.Usage(),
            "Usage of tna:\n"
            "  -config string\n"
            "    \tpath to YAML configuration file (default \"config.yaml\")\n"
            "  -dashboard-addr string\n"
            "    \tlocal dashboard listen address (default \"127.0.0.1:9090\")\n"
            "  -local-dashboard\n"
            "    \trun a local realtime dashboard\n"
            "  -once\n"
            "    \tcollect and send once, then exit\n"
            "  -send\n"
            "    \tsend dashboard collections to the configured API\n");
}

TEST(FlagSet, UsageForms) {
  FlagSet set("prog");
  set.Bool("v", false, "verbose");
  set.Bool("color", true, "colour output");
  set.String("out", "", "write to `file`\nor standard output");
  set.String("sep", "a\"b", "separator");
  EXPECT_EQ(set.Usage(),
            "Usage of prog:\n"
            "  -color\n"
            "    \tcolour output (default true)\n"
            "  -out file\n"
            "    \twrite to file\n"
            "    \tor standard output\n"
            "  -sep string\n"
            "    \tseparator (default \"a\\\"b\")\n"
            "  -v\tverbose\n");
}

TEST(FlagSet, RedefinitionIsAProgrammingError) {
  FlagSet set("prog");
  set.Bool("once", false, "");
  EXPECT_THROW(set.String("once", "", ""), std::logic_error);
  EXPECT_THROW(set.Bool("a=b", false, ""), std::logic_error);
}

}  // namespace
}  // namespace tna::base
