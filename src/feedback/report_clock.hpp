#pragma once
#include <chrono>
#include <string>

namespace studio {

using ReportTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// "report_%Y%m%d_%H%M%S_xxxx": the UTC time stamp of `stamp`, then the low 16
// bits of `millis` (milliseconds since the epoch) as four lower-case hex digits.
std::string make_report_id(ReportTime stamp, ReportTime millis);

// "studio/reports/%Y-%m-%d/<report id>/": where every object of one report lies.
std::string report_key_prefix(ReportTime stamp, const std::string& report_id);

// RFC 3339 in UTC with the fewest fraction digits (3, 6 or 9; none for a whole
// second) that show the time exactly, e.g. 2025-11-03T06:15:02.123456700+00:00.
std::string rfc3339_utc(ReportTime time);

// "%a, %d %b %Y %H:%M:%S GMT" with English names, e.g. Mon, 03 Nov 2025 06:15:02 GMT.
std::string http_date(ReportTime time);

}  // namespace studio
