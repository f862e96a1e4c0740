#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/time.h"

// The RFC 3339 text of the records' times.
namespace tna::model {

// Appends the RFC 3339 text of `t`, with up to nine fraction digits (trailing zeros dropped)
// and its offset ("Z" when 0). False when `t` has no such text: a local date outside the years
// 0001 to 9999, or an offset that is not a whole number of minutes below 24 hours; `out` may
// then hold part of it.
bool AppendTime(std::string& out, const Time& t);
// RFC 3339 text of `t`, or "" when AppendTime fails.
std::string FormatTime(const Time& t);
// Parses RFC 3339 text (any offset, fraction up to nine digits).
base::Expected<Time> ParseTime(std::string_view text);

}  // namespace tna::model
