#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"

// Running the Windows programs under Wine from a test: a fresh prefix per test, a virtual
// display for message boxes, and a plain HTTP client for loopback requests.
namespace tna::testing::wine {

// A virtual X display (Xvfb on a free display number), stopped by its process id.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return number_ >= 0; }
  std::string name() const { return ":" + std::to_string(number_); }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
};

// A Wine prefix of its own under the build tree, copied from a template that is made once.
// Destroying it stops the prefix's wineserver, which ends every Windows process in it, and
// removes the prefix.
class Prefix {
 public:
  explicit Prefix(const std::string& name, const Display* display = nullptr);
  ~Prefix();
  Prefix(const Prefix&) = delete;
  Prefix& operator=(const Prefix&) = delete;

  // Empty when the prefix is ready, else why not.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // The Windows user's name.
  const std::string& UserName() const { return user_; }
  // The Unix path of the user's profile folder (drive_c/users/<name>) and its Windows form.
  std::string UserDir() const;
  std::string WindowsUserDir() const;

  // Runs `args` (a Windows program and its arguments) through wine and waits.
  ProgramResult Run(const std::vector<std::string>& args,
                    std::chrono::milliseconds limit = std::chrono::seconds(120),
                    const std::vector<std::string>& env = {}) const;
  // Starts `args` through wine without waiting.
  std::unique_ptr<Program> Start(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}) const;

  // Sets a variable of the user's session environment (LOCALAPPDATA, ...) for every Windows
  // program started until the prefix stops. Empty when done, else why not.
  std::string SetSessionVariable(const std::string& name, const std::string& value) const;

  // Stops the prefix's wineserver and every process it serves.
  void Stop() const;

  // The environment entries ("K=V") that Run and Start add for a program, `extra` included.
  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
    return Env(extra);
  }

 private:
  std::vector<std::string> Env(const std::vector<std::string>& extra) const;

  std::string path_;
  std::string user_;
  std::string display_;
  std::string error_;
};

// Waits up to `limit` for the message box titled `title`, saves a screenshot of it as the PNG
// file `shot` and clicks its OK button until it closes. `title` is the box's title as read
// back, empty when no box came.
struct ClosedBox {
  std::string title;
  bool closed = false;
};
ClosedBox CloseMessageBox(const Display& display, const std::string& title, const std::string& shot,
                          std::chrono::milliseconds limit);

// Waits for a top-level window titled exactly `title`; its X window id, or "" after `limit`.
std::string WaitForWindow(const Display& display, const std::string& title,
                          std::chrono::milliseconds limit);
// The window's title, through xdotool.
std::string WindowName(const Display& display, const std::string& window);
// Clicks the OK button of the message box `window`.
bool ClickOk(const Display& display, const std::string& window);
// Clicks OK until the message box `window` titled `title` closes: on a loaded machine a click
// can come before the box takes input. False when it is still there after ten clicks.
bool ClickOkUntilClosed(const Display& display, const std::string& window,
                        const std::string& title);
// Saves the whole screen as a PNG file.
bool Screenshot(const Display& display, const std::string& file);
// The X window ids of the mapped (shown) windows, sorted; a window Wine keeps for a hidden
// one is not mapped.
std::vector<std::string> VisibleWindows(const Display& display);

// The texts of the message boxes a program showed, read from Wine's "msgbox" trace channel in
// its standard error (WINEDEBUG must include +msgbox); unescaped, in order.
std::vector<std::string> MessageBoxTexts(const std::string& stderr_text);

struct HttpAnswer {
  int status = 0;
  std::string body;
};
// One GET to 127.0.0.1:`port`; nullopt when nothing answered.
std::optional<HttpAnswer> LoopbackGet(uint16_t port, const std::string& path);

}  // namespace tna::testing::wine
