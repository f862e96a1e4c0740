#include "wine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait.h"

namespace tna::testing::wine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWine = "/usr/bin/wine";
constexpr const char* kWineserver = "/usr/bin/wineserver";

// Base settings for every Wine process: no debug noise, no downloads of Mono or Gecko.
std::vector<std::string> BaseEnv(const std::string& prefix) {
  return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// A lock file held for the lifetime of the object, so parallel tests make the template once.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

std::string MakeTemplate() {
  const std::string dir = std::string(TNA_WINE_DIR) + "/template";
  FileLock lock(std::string(TNA_WINE_DIR) + "/template.lock");
  if (fs::exists(dir + "/.ready")) return {};
  fs::remove_all(dir);
  auto boot = RunProgram({kWine, "wineboot", "-i"}, TNA_WINE_DIR, 300s, BaseEnv(dir));
  RunProgram({kWineserver, "-k"}, TNA_WINE_DIR, 30s, BaseEnv(dir));
  RunProgram({kWineserver, "-w"}, TNA_WINE_DIR, 30s, BaseEnv(dir));
  if (boot.exit_code != 0 || !fs::exists(dir + "/drive_c/users")) {
    return "wineboot failed (status " + std::to_string(boot.exit_code) + "): " + boot.err;
  }
  std::ofstream(dir + "/.ready") << "ok\n";
  return {};
}

bool Xdotool(const Display& display, const std::vector<std::string>& args,
             std::string* out = nullptr) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunProgram(argv, "/", 20s, {"DISPLAY=" + display.name()});
  if (out) *out = r.out;
  return r.exit_code == 0;
}

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

Display::Display() {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
          "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the display number it took once it is ready.
  std::string text;
  pollfd p{fds[0], POLLIN, 0};
  while (text.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (!text.empty() && text.find('\n') != std::string::npos) number_ = std::atoi(text.c_str());
}

Display::~Display() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

Prefix::Prefix(const std::string& name, const Display* display) {
  // Settings of the test's own environment would shadow the ones given to each program.
  for (const char* key :
       {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY", "TZ", "WINESERVER"})
    unsetenv(key);
  fs::create_directories(TNA_WINE_DIR);
  if (display) display_ = display->name();
  if (std::string err = MakeTemplate(); !err.empty()) {
    error_ = err;
    return;
  }
  path_ = std::string(TNA_WINE_DIR) + "/prefixes/" + name;
  fs::remove_all(path_);
  fs::create_directories(fs::path(path_).parent_path());
  auto copy =
      RunProgram({"/bin/cp", "-a", std::string(TNA_WINE_DIR) + "/template", path_}, "/", 120s);
  if (copy.exit_code != 0) {
    error_ = "copying the template prefix failed: " + copy.err;
    return;
  }
  for (const auto& entry : fs::directory_iterator(path_ + "/drive_c/users")) {
    std::string n = entry.path().filename();
    if (n != "Public" && entry.is_directory()) user_ = n;
  }
  if (user_.empty()) error_ = "no user profile in the prefix";
}

Prefix::~Prefix() {
  if (path_.empty()) return;
  Stop();
  // A prefix takes hundreds of megabytes; the template stays for the next test.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string Prefix::UserDir() const { return path_ + "/drive_c/users/" + user_; }
std::string Prefix::WindowsUserDir() const { return "C:\\users\\" + user_; }

std::vector<std::string> Prefix::Env(const std::vector<std::string>& extra) const {
  auto env = BaseEnv(path_);
  if (!display_.empty()) env.push_back("DISPLAY=" + display_);
  // Later entries win: drop base entries that `extra` sets again.
  for (const auto& e : extra) {
    std::string key = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& b) { return b.starts_with(key); });
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ProgramResult Prefix::Run(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                          const std::vector<std::string>& env) const {
  std::vector<std::string> argv{kWine};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, path_ + "/drive_c", limit, Env(env));
}

std::unique_ptr<Program> Prefix::Start(const std::vector<std::string>& args,
                                       const std::vector<std::string>& env) const {
  std::vector<std::string> argv{kWine};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Program>(argv, path_ + "/drive_c", Env(env));
}

std::string Prefix::SetSessionVariable(const std::string& name, const std::string& value) const {
  // Wine fills the session environment when a session starts: keep this one open between the
  // programs that follow, for a minute at most after the last, so a test that is killed
  // leaves no server behind.
  auto keep = RunProgram({kWineserver, "-p60"}, "/", 30s, BaseEnv(path_));
  if (keep.exit_code != 0) return "wineserver -p60 failed: " + keep.err;
  // Wine reads its Unix arguments as UTF-8 only in a UTF-8 locale.
  auto set = Run({"reg", "add", "HKCU\\Volatile Environment", "/v", name, "/d", value, "/f"},
                 std::chrono::seconds(120), {"LC_ALL=C.UTF-8"});
  if (set.exit_code != 0) return "reg add failed: " + set.out + set.err;
  return {};
}

void Prefix::Stop() const {
  RunProgram({kWineserver, "-k"}, "/", 30s, BaseEnv(path_));
  RunProgram({kWineserver, "-w"}, "/", 30s, BaseEnv(path_));
}

std::string WaitForWindow(const Display& display, const std::string& title,
                          std::chrono::milliseconds limit) {
  std::string window;
  Eventually(
      [&] {
        std::string out;
        if (!Xdotool(display, {"search", "--name", "^" + title + "$"}, &out) || out.empty())
          return false;
        window = out.substr(0, out.find('\n'));
        return true;
      },
      limit, 250ms);
  return window;
}

ClosedBox CloseMessageBox(const Display& display, const std::string& title, const std::string& shot,
                          std::chrono::milliseconds limit) {
  ClosedBox box;
  std::string window = WaitForWindow(display, title, limit);
  if (window.empty()) return box;
  box.title = WindowName(display, window);
  // Let the box paint before the picture is taken.
  std::this_thread::sleep_for(2s);
  Screenshot(display, shot);
  box.closed = ClickOkUntilClosed(display, window, title);
  return box;
}

std::string WindowName(const Display& display, const std::string& window) {
  std::string out;
  Xdotool(display, {"getwindowname", window}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool ClickOk(const Display& display, const std::string& window) {
  // A key press can be lost on a window Wine does not take as active (the display has no
  // window manager); a click reaches the button under the pointer. The only button of a box
  // sits centred on its bottom edge.
  std::string geometry;
  if (!Xdotool(display, {"getwindowgeometry", "--shell", window}, &geometry)) return false;
  auto value = [&](const std::string& key) {
    size_t at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() + 1);
  };
  return Xdotool(display, {"mousemove", "--window", window, std::to_string(value("WIDTH") / 2),
                           std::to_string(value("HEIGHT") - 22), "click", "1"});
}

bool ClickOkUntilClosed(const Display& display, const std::string& window,
                        const std::string& title) {
  for (int i = 0; i < 10; ++i) {
    ClickOk(display, window);
    std::this_thread::sleep_for(2s);
    if (WaitForWindow(display, title, 1s).empty()) return true;
  }
  return false;
}

bool Screenshot(const Display& display, const std::string& file) {
  fs::create_directories(fs::path(file).parent_path());
  auto r = RunProgram({"/usr/bin/import", "-display", display.name(), "-window", "root", file}, "/",
                      30s);
  return r.exit_code == 0;
}

std::vector<std::string> VisibleWindows(const Display& display) {
  std::string out;
  Xdotool(display, {"search", "--onlyvisible", "--name", ""}, &out);
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string id; std::getline(in, id);)
    if (!id.empty()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> MessageBoxTexts(const std::string& err) {
  static constexpr std::string_view kMarker = "trace:msgbox:MSGBOX_OnInit L\"";
  std::vector<std::string> texts;
  for (size_t at = err.find(kMarker); at != std::string::npos; at = err.find(kMarker, at)) {
    at += kMarker.size();
    std::string text;
    while (at < err.size() && err[at] != '"') {
      char c = err[at++];
      if (c != '\\' || at >= err.size()) {
        text += c;
        continue;
      }
      char e = err[at++];
      switch (e) {
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        case 'x':
          AppendUtf8(text, static_cast<unsigned>(std::stoul(err.substr(at, 4), nullptr, 16)));
          at += 4;
          break;
        default:
          text += e;
      }
    }
    // The trace shortens long texts and marks that with "..." after the quote.
    if (err.compare(at, 4, "\"...") == 0) text += "...";
    texts.push_back(std::move(text));
  }
  return texts;
}

std::optional<HttpAnswer> LoopbackGet(uint16_t port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!write(fd, req.data(), req.size());
  std::string raw;
  char buf[16384];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) return std::nullopt;
  HttpAnswer answer;
  answer.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  std::string head = raw.substr(0, head_end);
  std::string body = raw.substr(head_end + 4);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("transfer-encoding: chunked") == std::string::npos) {
    answer.body = body;
    return answer;
  }
  for (size_t at = 0;;) {
    size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    answer.body += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return answer;
}

}  // namespace tna::testing::wine
