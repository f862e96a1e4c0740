#include "support/proxy_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/wait.h"

namespace tna::testing {

namespace {

constexpr const char* kProxyAddress = "10.201.0.2";
constexpr int kOpenPort = 3128, kAuthPort = 3129, kClosedPort = 3130;

bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kProxyAddress, &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string ProxyURL(int port) {
  return std::string("http://") + kProxyAddress + ":" + std::to_string(port);
}

}  // namespace

ProxyLab& ProxyLab::Get() {
  // Ended at exit: the proxies are stopped and the holder sees its pipe close.
  static ProxyLab lab;
  return lab;
}

ProxyLab::ProxyLab() { why_ = Start(); }

ProxyLab::~ProxyLab() {
  open_.reset();
  auth_.reset();
  if (holder_pipe_ >= 0) close(holder_pipe_);
  if (lab_netns_fd_ >= 0) close(lab_netns_fd_);
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string ProxyLab::Start() {
  if (access("/usr/bin/tinyproxy", X_OK) != 0) return "tinyproxy is not installed";
  char tmpl[] = "/tmp/tna-proxylab-XXXXXX";
  if (!mkdtemp(tmpl)) return "mkdtemp failed";
  dir_ = tmpl;

  // The holder: a child that only keeps the lab namespace alive, until our end of its pipe
  // closes (at exit, whatever way the program ends).
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
    close(hold[1]);
    (void)!write(ready[1], &ok, 1);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  holder_pid_ = pid;
  holder_pipe_ = hold[1];
  char ok = 'n';
  (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  if (ok != 'y') return "the lab namespace could not be made";
  const std::string ns = "/proc/" + std::to_string(pid) + "/ns/net";
  lab_netns_fd_ = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (lab_netns_fd_ < 0) return "cannot open " + ns;

  const std::string in_lab = "nsenter --net=" + ns + " ";
  const std::string script =
      "set -e\n"
      "ip link add tnapx0 type veth peer name tnapx1 netns " +
      std::to_string(pid) +
      "\n"
      "ip addr add 10.201.0.1/30 dev tnapx0\n"
      "ip link set tnapx0 up\n" +
      in_lab + "ip link set lo up\n" + in_lab + "ip addr add 10.201.1.1/32 dev lo\n" + in_lab +
      "ip addr add 10.201.0.2/30 dev tnapx1\n" + in_lab + "ip link set tnapx1 up\n";
  ProgramResult r = RunProgram({"/bin/sh", "-c", script}, dir_);
  if (r.exit_code != 0) return "lab network: " + r.err;

  const auto start = [&](int port, const std::string& name, const std::string& extra) {
    const std::string conf = dir_ + "/" + name + ".conf";
    std::ofstream(conf) << "Port " << port << "\nListen " << kProxyAddress
                        << "\nTimeout 30\nLogLevel Info\nLogFile \"" << dir_ << "/" << name
                        << ".log\"\nMaxClients 50\n"
                        << extra;
    return std::make_unique<Program>(
        std::vector<std::string>{"/usr/bin/nsenter", "--net=" + ns, "/usr/bin/tinyproxy", "-d",
                                 "-c", conf},
        dir_);
  };
  open_ = start(kOpenPort, "open", "");
  auth_ = start(kAuthPort, "auth", std::string("BasicAuth ") + kUser + " " + kPassword + "\n");
  Eventually([] { return Listening(kOpenPort) && Listening(kAuthPort); }, std::chrono::seconds(5),
             std::chrono::milliseconds(25));
  if (!Listening(kOpenPort) || !Listening(kAuthPort))
    return "tinyproxy did not start: " + open_->ErrSoFar() + auth_->ErrSoFar();
  return "";
}

std::string ProxyLab::OpenProxy() const { return ProxyURL(kOpenPort); }

std::string ProxyLab::AuthProxy(const std::string& userinfo) const {
  std::string url = ProxyURL(kAuthPort);
  return userinfo.empty() ? url : url.insert(7, userinfo + "@");
}

std::string ProxyLab::RefusingProxy() const { return ProxyURL(kClosedPort); }

std::unique_ptr<HttpServer> ProxyLab::Target(HttpServer::Handler handler) const {
  // A socket belongs to the namespace of the thread that made it: make the server on a thread
  // that entered the lab.
  std::unique_ptr<HttpServer> server;
  std::string error;
  std::thread([&] {
    if (setns(lab_netns_fd_, CLONE_NEWNET) != 0) {
      error = "setns failed";
      return;
    }
    try {
      server = std::make_unique<HttpServer>(std::move(handler), kTargetAddress);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }).join();
  if (!server) throw std::runtime_error("lab target: " + error);
  return server;
}

std::unique_ptr<HttpServer> ProxyLab::Near(HttpServer::Handler handler) const {
  return std::make_unique<HttpServer>(std::move(handler), kNearAddress);
}

std::string ProxyLab::OpenLog() const { return Slurp(dir_ + "/open.log"); }
std::string ProxyLab::AuthLog() const { return Slurp(dir_ + "/auth.log"); }

}  // namespace tna::testing
