/*
 * Formats a log line by putting a zero-padded timestamp before the message and ending it with a
 * line feed.
 */
#include "base/log_line.h"

#include <cstdio>

namespace tna::base {

std::string LogLine(const LocalTime& at, std::string_view message) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", at.year, at.month, at.day,
                at.hour, at.minute, at.second);
  std::string line(prefix);
  line.append(message);
  // Even with an empty message the prefix's trailing space gives back() a character to read.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace tna::base
