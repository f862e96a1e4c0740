#include "collector.h"

#include <cstdio>
#include <vector>

namespace tna::installer {

namespace {

// A YAML double-quoted scalar: backslash, quote and control characters escaped.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool Indented(std::string_view line) { return !line.empty() && line[0] == ' '; }

}  // namespace

config::ServerConfig CollectorOf(std::string_view yaml) {
  auto loaded = config::ParseWithOptions(std::string(yaml), config::LoadOptions{});
  return loaded ? loaded->Server : config::ServerConfig{};
}

base::Expected<std::string> WithCollector(std::string_view yaml,
                                          const config::ServerConfig& server) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < yaml.size();) {
    size_t end = yaml.find('\n', at);
    end = end == std::string_view::npos ? yaml.size() : end + 1;
    lines.push_back(yaml.substr(at, end - at));
    at = end;
  }
  std::string out;
  bool in_server = false, url_done = false, token_done = false;
  for (std::string_view line : lines) {
    std::string_view body = line;
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    if (!body.empty() && !Indented(body)) in_server = body == "server:";
    if (in_server && body.starts_with("  url:") && !url_done) {
      out += "  url: " + Quoted(server.URL) + "\n";
      url_done = true;
    } else if (in_server && body.starts_with("  token:") && !token_done) {
      out += "  token: " + Quoted(server.Token) + "\n";
      token_done = true;
    } else {
      out += line;
    }
  }
  if (!url_done || !token_done)
    return base::Fail("the default configuration has no server url and token lines");
  auto loaded = config::ParseWithOptions(out, config::LoadOptions{.RequireServer = true});
  if (!loaded) return base::Fail("configuration with the collector: " + loaded.error().text());
  if (loaded->Server.URL != server.URL || loaded->Server.Token != server.Token)
    return base::Fail("configuration with the collector: the settings do not read back");
  return out;
}

}  // namespace tna::installer
