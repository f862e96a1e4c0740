// The Wine tests' stand-in for ping.exe: writes the bytes of "<host>.out" from its own folder
// to standard output unchanged, as ping.exe writes its OEM code-page text to a pipe, and keeps
// its arguments in "<host>.args". Exits 1 when there is no output for the host.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self, n);
  dir.erase(dir.find_last_of("\\/") + 1);
  const std::string host = argv[argc - 1];

  std::ofstream args(dir + host + ".args", std::ios::binary);
  for (int i = 1; i < argc; ++i) args << (i > 1 ? " " : "") << argv[i];
  args << "\n";

  std::ifstream in(dir + host + ".out", std::ios::binary);
  if (!in) return 1;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  _setmode(_fileno(stdout), _O_BINARY);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return 0;
}
