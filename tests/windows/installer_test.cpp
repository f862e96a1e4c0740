// The installer's pure pieces, natively: argument quoting, the Startup launcher's text and the
// logon task definition, each with the paths a Windows user profile can really have; its
// command line, and the collector written into the default configuration.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_command.h"
#include "collector.h"
#include "options.h"
#include "platform/fs/fs.h"
#include "task_definition.h"
#include "task_file.h"

namespace tna::installer {
namespace {

using testing::DecodeUtf16File;
using testing::ParseXml;

TEST(InstallerQuoting, ArgumentsReadBackUnchangedByTheRuntime) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {R"(C:\Users\ana\AppData\Local\TresnelNetworkAgent\config.yaml)",
       R"("C:\Users\ana\AppData\Local\TresnelNetworkAgent\config.yaml")"},
      {R"(C:\Users\Ana Maria\config.yaml)", R"("C:\Users\Ana Maria\config.yaml")"},
      // Shell characters mean nothing to the runtime's parser: no escapes.
      {R"(C:\Users\R&D 'lab' 100%\x)", R"("C:\Users\R&D 'lab' 100%\x")"},
      {R"(C:\a\\b)", R"("C:\a\\b")"},
      // Backslashes before the closing quote, or before a quote, are doubled.
      {R"(C:\dir\)", R"("C:\dir\\")"},
      {R"(C:\dir\\)", R"("C:\dir\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << c.arg;
}

TEST(InstallerLauncher, StartsTheAgentInItsFolder) {
  struct Case {
    const char* dir;
    const char* text;
  } cases[] = {
      {R"(C:\Users\ana\AppData\Local\TresnelNetworkAgent)",
       "@echo off\r\n"
       R"(start "" /D "C:\Users\ana\AppData\Local\TresnelNetworkAgent" "C:\Users\ana\AppData\Local\TresnelNetworkAgent\tnaw.exe" --config "C:\Users\ana\AppData\Local\TresnelNetworkAgent\config.yaml" --local-dashboard --send)"
       "\r\n"},
      // Quoted & and parentheses are plain text to the command processor; a percent sign
      // would start a variable, so it is doubled.
      {R"(C:\Users\R&D 'lab' (2) 100%\TresnelNetworkAgent)",
       "@echo off\r\n"
       R"(start "" /D "C:\Users\R&D 'lab' (2) 100%%\TresnelNetworkAgent" "C:\Users\R&D 'lab' (2) 100%%\TresnelNetworkAgent\tnaw.exe" --config "C:\Users\R&D 'lab' (2) 100%%\TresnelNetworkAgent\config.yaml" --local-dashboard --send)"
       "\r\n"},
  };
  for (const auto& c : cases) {
    const std::string dir = c.dir;
    // An ASCII path is written out even where a variable holds its folder.
    const std::vector<FolderVariable> folders = {{"LOCALAPPDATA", dir.substr(0, dir.rfind('\\'))}};
    for (const auto& f : {std::vector<FolderVariable>{}, folders}) {
      EXPECT_EQ(StartupLauncher(dir, dir + "\\tnaw.exe", dir + "\\config.yaml", f), c.text)
          << dir << " with " << f.size() << " folder variables";
    }
  }
}

// The command processor reads the script in the OEM code page: a folder name outside ASCII
// comes from the environment, which it keeps in Unicode, so the script itself is ASCII.
TEST(InstallerLauncher, NamesOtherFoldersThroughTheirVariables) {
  const std::vector<FolderVariable> folders = {
      {"LOCALAPPDATA", "C:\\Users\\Jo\xc3\xa3o\\AppData\\Local"},
      {"USERPROFILE", "C:\\Users\\Jo\xc3\xa3o"},
  };
  struct Case {
    const char* name;
    std::string dir;
    std::vector<FolderVariable> folders;
    std::optional<std::string> script_dir;  // the folder as the script names it
  } cases[] = {
      {"under LOCALAPPDATA", "C:\\Users\\Jo\xc3\xa3o\\AppData\\Local\\TresnelNetworkAgent", folders,
       "%LOCALAPPDATA%\\TresnelNetworkAgent"},
      {"LOCALAPPDATA unset: the profile folder",
       "C:\\Users\\Jo\xc3\xa3o\\AppData\\Local\\TresnelNetworkAgent",
       {folders[1]},
       "%USERPROFILE%\\AppData\\Local\\TresnelNetworkAgent"},
      {"a value ending in a separator",
       "D:\\\xc5\x81ukasz 100%\\TresnelNetworkAgent",
       {{"LOCALAPPDATA", "D:\\\xc5\x81ukasz 100%\\"}},
       "%LOCALAPPDATA%\\TresnelNetworkAgent"},
      {"a percent sign after the variable doubled",
       "C:\\Users\\Jo\xc3\xa3o\\AppData\\Local\\100%\\TresnelNetworkAgent", folders,
       "%LOCALAPPDATA%\\100%%\\TresnelNetworkAgent"},
      // A value that ends inside a folder name does not hold the path.
      {"a name that only begins like the folder",
       "C:\\Users\\Jo\xc3\xa3o2\\AppData\\Local\\TresnelNetworkAgent",
       {{"LOCALAPPDATA", "C:\\Users\\Jo\xc3\xa3o"}},
       std::nullopt},
      {"outside every folder", "E:\\\xc3\x81gua\\TresnelNetworkAgent", folders, std::nullopt},
      {"non-ASCII after the variable too",
       "C:\\Users\\Jo\xc3\xa3o\\AppData\\Local\\Mar\xc3\xad"
       "a\\TresnelNetworkAgent",
       {folders[0]},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = StartupLauncher(c.dir, c.dir + "\\tnaw.exe", c.dir + "\\config.yaml", c.folders);
    if (!c.script_dir) {
      EXPECT_EQ(text, std::nullopt);
      continue;
    }
    ASSERT_TRUE(text);
    const std::string& d = *c.script_dir;
    EXPECT_EQ(*text, "@echo off\r\nstart \"\" /D \"" + d + "\" \"" + d +
                         "\\tnaw.exe\" --config \"" + d +
                         "\\config.yaml\" --local-dashboard --send\r\n");
    EXPECT_TRUE(std::all_of(text->begin(), text->end(), [](char ch) {
      return static_cast<unsigned char>(ch) < 0x80;
    })) << *text;
  }
}

TEST(InstallerTaskDefinition, EscapesMarkup) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {R"(C:\Users\ana)", R"(C:\Users\ana)"},
      {"R&D <lab> \"q\" 'a'", "R&amp;D &lt;lab&gt; &quot;q&quot; &apos;a&apos;"},
      // An entity already in the text is text, escaped again.
      {"&amp;", "&amp;amp;"},
      {"João", "João"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeXml(c.text), c.escaped) << c.text;
}

TEST(InstallerTaskDefinition, EncodesUtf16LittleEndianWithMark) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", "\xff\xfe"s},
      {"A",
       "\xff\xfe"
       "A\0"s},
      {"\xc3\xa9", "\xff\xfe\xe9\0"s},                    // é
      {"\xe2\x82\xac", "\xff\xfe\xac\x20"s},              // €
      {"\xf0\x9f\x9a\x80", "\xff\xfe\x3d\xd8\x80\xde"s},  // U+1F680, a surrogate pair
      // Malformed input: one U+FFFD per byte that does not start a valid sequence.
      {"\xff", "\xff\xfe\xfd\xff"s},
      {"\xe2\x82", "\xff\xfe\xfd\xff\xfd\xff"s},              // cut short
      {"\xc0\xaf", "\xff\xfe\xfd\xff\xfd\xff"s},              // overlong
      {"\xed\xa0\x80", "\xff\xfe\xfd\xff\xfd\xff\xfd\xff"s},  // an encoded surrogate
      {"a\xf4\x90\x80\x80",
       "\xff\xfe"
       "a\0\xfd\xff\xfd\xff\xfd\xff\xfd\xff"s},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16File(c.text), c.bytes) << ::testing::PrintToString(c.text);
  }
}

// The definition as the scheduler's tool reads it: decoded from its bytes, parsed as XML, and
// every value the installer put in read back unchanged.
TEST(InstallerTaskDefinition, ReadsBackForTrickyProfiles) {
  struct Case {
    const char* user;
    const char* dir;
  } cases[] = {
      {R"(LAB-PC\ana)", R"(C:\Users\ana\AppData\Local\TresnelNetworkAgent)"},
      {R"(LAB-PC\Ana Maria)", R"(C:\Users\Ana Maria\AppData\Local\TresnelNetworkAgent)"},
      {R"(R&D\o'brien)", R"(C:\Users\R&D 'o'brien' 100%\AppData\Local\TresnelNetworkAgent)"},
      // Not valid in Windows names, but the document must stay well-formed whatever it holds.
      {R"(X\<a> "b")", R"(C:\<lab> "q" ]]> &amp;\TresnelNetworkAgent)"},
      {R"(AzureAD\João)", R"(C:\Users\João Ñandú 🚀\AppData\Local\TresnelNetworkAgent)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string dir = c.dir;
    const LogonTask task{.user = c.user,
                         .program = dir + "\\tna.exe",
                         .arguments = AgentArguments(dir + "\\config.yaml"),
                         .workingDirectory = dir};
    auto text = DecodeUtf16File(Utf16File(LogonTaskXml(task)));
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>")) << *text;
    boost::property_tree::ptree doc;
    ASSERT_NO_THROW(doc = ParseXml(*text)) << *text;
    const auto& t = doc.get_child("Task");
    EXPECT_EQ(t.get<std::string>("<xmlattr>.xmlns"),
              "http://schemas.microsoft.com/windows/2004/02/mit/task");

    EXPECT_EQ(t.get<std::string>("Triggers.LogonTrigger.UserId"), c.user);
    EXPECT_EQ(t.get<std::string>("Triggers.LogonTrigger.Enabled"), "true");
    const auto& principal = t.get_child("Principals.Principal");
    EXPECT_EQ(principal.get<std::string>("UserId"), c.user);
    EXPECT_EQ(principal.get<std::string>("LogonType"), "InteractiveToken");
    EXPECT_EQ(principal.get<std::string>("RunLevel"), "LeastPrivilege");
    EXPECT_EQ(t.get<std::string>("Actions.<xmlattr>.Context"),
              principal.get<std::string>("<xmlattr>.id"));

    const auto& exec = t.get_child("Actions.Exec");
    EXPECT_EQ(exec.get<std::string>("Command"), "\"" + dir + "\\tna.exe\"");
    EXPECT_EQ(exec.get<std::string>("Arguments"), task.arguments);
    EXPECT_EQ(exec.get<std::string>("WorkingDirectory"), dir);

    const auto& settings = t.get_child("Settings");
    EXPECT_EQ(settings.get<std::string>("DisallowStartIfOnBatteries"), "false");
    EXPECT_EQ(settings.get<std::string>("StopIfGoingOnBatteries"), "false");
    EXPECT_EQ(settings.get<std::string>("ExecutionTimeLimit"), "PT0S");
    EXPECT_EQ(settings.get<std::string>("MultipleInstancesPolicy"), "IgnoreNew");
    EXPECT_EQ(settings.get<std::string>("RestartOnFailure.Interval"), "PT1M");
    EXPECT_EQ(settings.get<int>("RestartOnFailure.Count"), 3);
  }
}

TEST(InstallerOptions, ParsesWhatDeploymentToolsPass) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;  // "" when the options parse
    Options want;
  } cases[] = {
      {"none: the double-click", {}, "", {}},
      {"quiet", {"/quiet"}, "", {.quiet = true}},
      {"any letter case",
       {"/QUIET", "/Url=https://c.example", "/TOKEN=" + token},
       "",
       {.quiet = true, .url = "https://c.example", .token = token}},
      {"a value keeps its case and its = signs",
       {"/url=https://c.example/?a=B", "/token=" + token},
       "",
       {.url = "https://c.example/?a=B", .token = token}},
      {"empty values count as not given: an MSI property left unset",
       {"/quiet", "/msi", "/url=", "/token="},
       "",
       {.quiet = true, .msi = true}},
      {"uninstall", {"/uninstall", "/quiet"}, "", {.quiet = true, .uninstall = true}},
      {"purge", {"/uninstall", "/purge"}, "", {.uninstall = true, .purge = true}},
      {"purge alone", {"/purge"}, "/purge goes with /uninstall", {}},
      {"url alone", {"/url=https://c.example"}, "/url= and /token= go together", {}},
      {"token alone", {"/token=" + token}, "/url= and /token= go together", {}},
      {"collector on an uninstall",
       {"/uninstall", "/url=https://c.example", "/token=" + token},
       "/url= and /token= go with an install, not with /uninstall",
       {}},
      {"unknown option, its value not shown",
       {"/tokne=secret"},
       "unknown option /tokne=; the options are /quiet, /url=, /token=, /uninstall and /purge",
       {}},
      {"a value that lost its option is not shown",
       {"/token=", token},
       "unexpected argument: every option starts with /",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ParseOptions(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->quiet, c.want.quiet);
    EXPECT_EQ(got->uninstall, c.want.uninstall);
    EXPECT_EQ(got->purge, c.want.purge);
    EXPECT_EQ(got->msi, c.want.msi);
    EXPECT_EQ(got->url, c.want.url);
    EXPECT_EQ(got->token, c.want.token);
  }
  EXPECT_TRUE(WantsQuiet({"/bogus", "/Quiet"}));
  EXPECT_FALSE(WantsQuiet({"/bogus"}));
}

// The default configuration as the build writes it, with and without a collector.
std::string DefaultConfig(const std::string& url, const std::string& token) {
  auto text = platform::ReadFile(TNA_SOURCE_DIR "/config/default.yaml.in");
  EXPECT_TRUE(text) << text.error().text();
  std::string out = text.value_or("");
  for (auto [key, value] :
       {std::pair{"@TNA_COLLECTOR_URL@", url}, {"@TNA_COLLECTOR_TOKEN@", token}})
    out.replace(out.find(key), std::string(key).size(), value);
  return out;
}

TEST(InstallerCollector, WritesTheCollectorIntoTheDefaultConfiguration) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string generic = DefaultConfig("", "");
  EXPECT_EQ(CollectorOf(generic).URL, "");
  EXPECT_EQ(CollectorOf(DefaultConfig("https://built.example", token)).URL,
            "https://built.example");
  EXPECT_EQ(CollectorOf("agent: [").URL, "") << "text that does not load has no collector";

  struct Case {
    const char* what;
    config::ServerConfig server;
  } cases[] = {
      {"plain", {"https://collector.example", token}},
      {"characters YAML reads as syntax", {"https://collector.example:8443/a#b?c: d'e", token}},
      {"a quote and a backslash", {"https://collector.example/\"x\\y", token}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = WithCollector(generic, c.server);
    ASSERT_TRUE(written) << written.error().text();
    auto loaded = config::ParseWithOptions(*written, {.RequireServer = true});
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->Server.URL, c.server.URL);
    EXPECT_EQ(loaded->Server.Token, c.server.Token);
    // Everything else is the default's, byte for byte: the two lines differ and no other.
    auto lines = [](const std::string& t) {
      std::vector<std::string> out;
      for (size_t at = 0; at < t.size();) {
        size_t end = t.find('\n', at);
        out.push_back(t.substr(at, end - at));
        at = end == std::string::npos ? t.size() : end + 1;
      }
      return out;
    };
    auto before = lines(generic), after = lines(*written);
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i] != after[i]) {
        ++changed;
        EXPECT_TRUE(before[i] == "  url: " || before[i] == "  token: ") << before[i];
      }
    EXPECT_EQ(changed, 2);
  }
  // A collector replaces the package's own too.
  auto replaced = WithCollector(DefaultConfig("https://built.example", token),
                                {"https://other.example", token});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(CollectorOf(*replaced).URL, "https://other.example");
  // Only the top-level server section's lines: a target's url stays.
  EXPECT_NE(replaced->find("url: https://tresnel.com/"), std::string::npos);

  auto no_lines = WithCollector("agent:\n  id: auto\n", {"https://collector.example", token});
  ASSERT_FALSE(no_lines);
  EXPECT_EQ(no_lines.error().text(), "the default configuration has no server url and token lines");
}

}  // namespace
}  // namespace tna::installer
