/*
 * Copies the arguments after the program's name, unchanged; none gives an empty list.
 */
#include "platform/args/args.h"

namespace tna::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tna::platform
