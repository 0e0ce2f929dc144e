/*
 * Formats report times in UTC. Each formatter splits a ReportTime once into calendar date, time of
 * day to the nanosecond and weekday, then prints the fields with snprintf into fixed buffers. This
 * one split feeds report identifiers, storage key prefixes, RFC 3339 stamps and HTTP Date values,
 * so all of them agree on the same instant.
 */
#include "feedback/report_clock.hpp"

#include <cstdint>
#include <cstdio>

namespace studio {
namespace {

using namespace std::chrono;

struct UtcFields {
  year_month_day date;
  hh_mm_ss<nanoseconds> clock;
  weekday day_of_week;
};

UtcFields utc_fields(ReportTime time) {
  // Flooring rather than truncating puts times before the epoch on the previous day, which keeps
  // the time of day non-negative.
  const auto day = floor<days>(time);
  return {year_month_day(day), hh_mm_ss<nanoseconds>(time - day), weekday(day)};
}

int year_of(const UtcFields& f) { return static_cast<int>(f.date.year()); }
unsigned month_of(const UtcFields& f) { return static_cast<unsigned>(f.date.month()); }
unsigned day_of(const UtcFields& f) { return static_cast<unsigned>(f.date.day()); }
long hour_of(const UtcFields& f) { return static_cast<long>(f.clock.hours().count()); }
long minute_of(const UtcFields& f) { return static_cast<long>(f.clock.minutes().count()); }
long second_of(const UtcFields& f) { return static_cast<long>(f.clock.seconds().count()); }

}  // namespace

std::string make_report_id(ReportTime stamp, ReportTime millis) {
  const auto f = utc_fields(stamp);
  // Only the low 16 bits are kept, so 65537 ms gives the suffix "0001".
  const auto ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(millis.time_since_epoch()).count());
  char out[64];
  std::snprintf(out, sizeof out, "report_%04d%02u%02u_%02ld%02ld%02ld_%04x", year_of(f), month_of(f), day_of(f),
                hour_of(f), minute_of(f), second_of(f), static_cast<unsigned>(ms & 0xFFFF));
  return out;
}

std::string report_key_prefix(ReportTime stamp, const std::string& report_id) {
  const auto f = utc_fields(stamp);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", year_of(f), month_of(f), day_of(f));
  return "studio/reports/" + std::string(date) + "/" + report_id + "/";
}

std::string rfc3339_utc(ReportTime time) {
  const auto f = utc_fields(time);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02ld:%02ld:%02ld", year_of(f), month_of(f), day_of(f), hour_of(f),
                minute_of(f), second_of(f));
  std::string out = head;
  const auto nanos = static_cast<long>(f.clock.subseconds().count());
  char fraction[32] = "";
  // The fraction uses the shortest of 3, 6 or 9 digits that is exact. For example, 500000000 ns
  // gives ".500", 123456000 gives ".123456" and 123456700 gives ".123456700".
  if (nanos % 1'000'000 == 0 && nanos != 0) std::snprintf(fraction, sizeof fraction, ".%03ld", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0) std::snprintf(fraction, sizeof fraction, ".%06ld", nanos / 1'000);
  else if (nanos != 0) std::snprintf(fraction, sizeof fraction, ".%09ld", nanos);
  return out + fraction + "+00:00";
}

std::string http_date(ReportTime time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto f = utc_fields(time);
  char out[64];
  // c_encoding counts Sunday as 0, which matches kDays. Months count from 1, hence the minus one.
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02ld:%02ld:%02ld GMT", kDays[f.day_of_week.c_encoding()], day_of(f),
                kMonths[month_of(f) - 1], year_of(f), hour_of(f), minute_of(f), second_of(f));
  return out;
}

}  // namespace studio
