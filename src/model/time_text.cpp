// RFC 3339 text of model::Time, both ways.
#include "model/time_text.h"

#include <string>

namespace tna::model {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kEpochDays = Time::kUnixToInternal / kSecondsPerDay;
// Seconds from 0001-01-01 to 10000-01-01: the end of what four year digits can show.
constexpr int64_t kEndOfYear9999 = 315537897600;

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// Proleptic Gregorian calendar over days since 1970-01-01 (Howard Hinnant's algorithms).
CivilDate CivilFromDays(int64_t z) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of the computed year.
  // For 1 January 1970 z becomes 719468, which gives era 4, doe 135080, yoe 369, doy 306 and mp
  // 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
  z += 719468;
  // An era is 400 years or 146097 days; the adjustment makes the division round down for negative
  // z.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, where each run of five months has 153 days.
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February belong to the year that began the previous March, matching CivilFromDays.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Needs m in 1 to 12, since it indexes the table. 1900 is not a leap year, 2000 is.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Fills the digits from the right with leading zeros: 7 at width 2 gives "07". Needs a
// non-negative v and a width of at most 12; digits beyond the width are lost.
void AppendDigits(std::string& out, int64_t v, int width) {
  char buf[12];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, width);
}

// A small cursor over the text being parsed.
struct Scanner {
  std::string_view s;
  size_t pos = 0;

  // Reads exactly `width` digits. On failure the position stays put, though v may already have
  // changed.
  bool Digits(int width, int64_t& v) {
    if (pos + width > s.size()) return false;
    v = 0;
    for (int i = 0; i < width; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos += width;
    return true;
  }
  bool Char(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool CharOf(char a, char b) { return Char(a) || Char(b); }
};

}  // namespace

bool AppendTime(std::string& out, const Time& t) {
  int32_t off = t.offset_seconds;
  // The text shows offsets as hours and minutes only, so odd seconds cannot be written.
  if (off % 60 != 0 || off <= -kSecondsPerDay || off >= kSecondsPerDay) return false;
  if (t.nanos < 0 || t.nanos > 999'999'999) return false;
  // Checked before adding so that extreme values cannot overflow.
  if (t.seconds < -kSecondsPerDay || t.seconds > kEndOfYear9999 + kSecondsPerDay) return false;
  int64_t local = t.seconds + off;
  // The range applies to the local time, so an instant of -3600 s with offset +3600 is still
  // valid: it shows as the first midnight of year 1.
  if (local < 0 || local >= kEndOfYear9999) return false;

  int64_t days = local / kSecondsPerDay;
  int64_t sod = local % kSecondsPerDay;
  // `days` counts from year 1, while CivilFromDays expects days since 1970.
  CivilDate date = CivilFromDays(days - kEpochDays);
  AppendDigits(out, date.year, 4);
  out.push_back('-');
  AppendDigits(out, date.month, 2);
  out.push_back('-');
  AppendDigits(out, date.day, 2);
  out.push_back('T');
  AppendDigits(out, sod / 3600, 2);
  out.push_back(':');
  AppendDigits(out, sod / 60 % 60, 2);
  out.push_back(':');
  AppendDigits(out, sod % 60, 2);
  if (t.nanos != 0) {
    int64_t frac = t.nanos;
    int width = 9;
    // Ends because nanos is not zero. 5'000'000 shrinks to 5 with width 3, and the width restores
    // the leading zeros: ".005".
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    out.push_back('.');
    AppendDigits(out, frac, width);
  }
  if (off == 0) {
    out.push_back('Z');
  } else {
    out.push_back(off < 0 ? '-' : '+');
    int32_t mins = (off < 0 ? -off : off) / 60;
    AppendDigits(out, mins / 60, 2);
    out.push_back(':');
    AppendDigits(out, mins % 60, 2);
  }
  return true;
}

std::string FormatTime(const Time& t) {
  std::string out;
  if (!AppendTime(out, t)) out.clear();
  return out;
}

base::Expected<Time> ParseTime(std::string_view text) {
  auto fail = [&](const char* why) {
    return base::Fail("invalid RFC 3339 time \"" + std::string(text) + "\": " + why);
  };
  Scanner sc{text};
  int64_t year, month, day, hour, minute, second;
  // Each call moves the cursor, so the checks must stay in text order.
  if (!sc.Digits(4, year) || !sc.Char('-') || !sc.Digits(2, month) || !sc.Char('-') ||
      !sc.Digits(2, day))
    return fail("bad date");
  if (!sc.CharOf('T', 't')) return fail("missing T");
  if (!sc.Digits(2, hour) || !sc.Char(':') || !sc.Digits(2, minute) || !sc.Char(':') ||
      !sc.Digits(2, second))
    return fail("bad time of day");
  if (year < 1) return fail("year out of range");
  if (month < 1 || month > 12) return fail("month out of range");
  // Relies on the month check above, as DaysInMonth does not check its index.
  if (day < 1 || day > DaysInMonth(year, static_cast<int>(month))) return fail("day out of range");
  // A leap second, written as 60, is refused.
  if (hour > 23 || minute > 59 || second > 59) return fail("time of day out of range");

  int64_t nanos = 0;
  if (sc.Char('.')) {
    int width = 0;
    while (sc.pos < text.size() && text[sc.pos] >= '0' && text[sc.pos] <= '9') {
      if (++width > 9) return fail("more than nine fraction digits");
      nanos = nanos * 10 + (text[sc.pos++] - '0');
    }
    if (width == 0) return fail("empty fraction");
    // Scales the fraction to nanoseconds: ".5" has width 1 and is multiplied by ten eight times,
    // giving 500'000'000.
    for (int i = width; i < 9; ++i) nanos *= 10;
  }

  int64_t offset = 0;
  if (!sc.CharOf('Z', 'z')) {
    int sign = sc.Char('+') ? 1 : sc.Char('-') ? -1 : 0;
    int64_t oh, om;
    if (sign == 0 || !sc.Digits(2, oh) || !sc.Char(':') || !sc.Digits(2, om))
      return fail("bad zone offset");
    if (oh > 23 || om > 59) return fail("zone offset out of range");
    offset = sign * (oh * 3600 + om * 60);
  }
  if (sc.pos != text.size()) return fail("extra text after the time");

  int64_t days = DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) + kEpochDays;
  int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // The text gives local time, so the offset is subtracted to get the instant: 01:00+01:00 is
  // midnight UTC. The offset is kept for writing.
  return Time{local - offset, static_cast<int32_t>(nanos), static_cast<int32_t>(offset)};
}

}  // namespace tna::model
