#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/files.h"

namespace tna::config {
namespace {

using tna::testing::Slurp;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  EXPECT_EQ(text.find(from), std::string::npos) << from << " appears twice";
}

TEST(DefaultFile, LayoutIsPlainBlockYAML) {
  const std::string text = Slurp(TNA_SOURCE_DIR "/config/default.yaml.in");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('#'), std::string::npos);
  EXPECT_EQ(text.find('"'), std::string::npos);
  EXPECT_EQ(text.find('\''), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(text.ends_with("\n\n"));
  // One empty line before each section after the first, nowhere else.
  EXPECT_NE(text.find("\n\nserver:\n"), std::string::npos);
  EXPECT_NE(text.find("\n\ntargets:\n"), std::string::npos);
  EXPECT_NE(text.find("\n\ndiagnosis:\n"), std::string::npos);
  size_t blank_lines = 0;
  for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 1)) {
    ++blank_lines;
  }
  EXPECT_EQ(blank_lines, 3u);
  EXPECT_TRUE(text.starts_with("agent:\n"));
  EXPECT_NE(text.find("\n  tcp: []\n"), std::string::npos);
  EXPECT_NE(text.find("\n    - name: Internet Download\n      kind: internet\n      url: https://"),
            std::string::npos);

  // Two-space indentation, list items as "- " under their key.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    EXPECT_EQ(indent % 2, 0u);
  }

  // The collector URL and token are the only placeholders.
  std::set<std::string> placeholders;
  const std::regex at_word("@[A-Za-z0-9_]+@");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), at_word);
       it != std::sregex_iterator(); ++it) {
    placeholders.insert(it->str());
  }
  EXPECT_EQ(placeholders, (std::set<std::string>{"@TNA_COLLECTOR_TOKEN@", "@TNA_COLLECTOR_URL@"}));
}

TEST(DefaultFile, FilledInLoadsWithServerRequired) {
  std::string text = Slurp(TNA_SOURCE_DIR "/config/default.yaml.in");
  Replace(text, "@TNA_COLLECTOR_URL@", "https://collector.example.test");
  Replace(text, "@TNA_COLLECTOR_TOKEN@", "0123456789abcdef0123456789abcdef0123456789abcdef");

  auto c = ParseWithOptions(text, LoadOptions{true});
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Agent.ID, "auto");
  EXPECT_EQ(c->Agent.Name, "Tresnel Agent");
  EXPECT_EQ(c->Interval(), std::chrono::seconds(60));
  EXPECT_EQ(c->CachePath(), "data/agent-cache.jsonl");
  EXPECT_EQ(c->Server.URL, "https://collector.example.test");
  EXPECT_EQ(c->Server.Token, "0123456789abcdef0123456789abcdef0123456789abcdef");

  ASSERT_EQ(c->Target.Ping.size(), 2u);
  EXPECT_EQ(c->Target.Ping[0].Name, "Cloudflare");
  EXPECT_EQ(c->Target.Ping[0].Host, "1.1.1.1");
  EXPECT_EQ(c->Target.Ping[1].Name, "Google DNS");
  EXPECT_EQ(c->Target.Ping[1].Host, "8.8.8.8");

  ASSERT_EQ(c->Target.DNS.size(), 2u);
  EXPECT_EQ(c->Target.DNS[0].Name, "Google");
  EXPECT_EQ(c->Target.DNS[0].Host, "google.com");
  EXPECT_EQ(c->Target.DNS[1].Name, "Tresnel");
  EXPECT_EQ(c->Target.DNS[1].Host, "tresnel.com");

  const char* http_names[] = {"Tresnel", "Google", "Cloudflare", "GitHub", "Microsoft"};
  ASSERT_EQ(c->Target.HTTP.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c->Target.HTTP[i].Name, http_names[i]);
    auto u = base::ParseURL(c->Target.HTTP[i].URL);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->path, "/");
  }
  EXPECT_EQ(c->Target.HTTP[0].URL, "https://tresnel.com/");

  EXPECT_TRUE(c->Target.TCP.empty());

  ASSERT_EQ(c->Target.Speed.size(), 1u);
  EXPECT_EQ(c->Target.Speed[0].Name, "Internet Download");
  EXPECT_EQ(c->Target.Speed[0].Kind, "internet");
  EXPECT_EQ(c->Target.Speed[0].MaxBytes, 10000000);
  auto speed = base::ParseURL(c->Target.Speed[0].URL);
  ASSERT_TRUE(speed.has_value());
  EXPECT_EQ(speed->scheme, "https");
  EXPECT_FALSE(speed->Hostname().empty());
  EXPECT_EQ(speed->path, "/10mb.test");

  EXPECT_TRUE(c->Diagnosis.Enabled);
}

// The bundled configuration that `make run` starts the dashboard with.
TEST(DefaultFile, LocalConfigurationLoadsForTheDashboard) {
  auto c = LoadWithOptions(TNA_SOURCE_DIR "/config/local.yaml", LoadOptions{false});
  ASSERT_TRUE(c.has_value()) << c.error().text();
}

}  // namespace
}  // namespace tna::config
