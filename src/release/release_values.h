// The values a release is described by, as the manifest writes them: dotted version numbers,
// UTC times, download addresses. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Digits separated by single dots ("1", "1.2.0"), at most 64 characters.
bool IsDottedVersion(std::string_view text);

// Number by number, a missing number counting as 0 ("1.2" == "1.2.0"), leading zeros not
// counting ("1.02" == "1.2"), numbers of any length: <0, 0 or >0. Both must be dotted versions.
int CompareVersions(std::string_view a, std::string_view b);

// An RFC 3339 time in UTC, "2027-06-30T00:00:00Z" (a fraction of a second allowed and
// dropped, 't' and 'z' too): seconds since 1970. Nothing for any other form or a date that
// does not exist.
std::optional<int64_t> ParseUtcTime(std::string_view text);

// Whether a download may go to `url`: http:// or https:// (any case) with a host, and no
// blank or control character anywhere.
bool IsDownloadUrl(std::string_view url);

// Seconds since 1970, UTC, now.
int64_t UtcNow();

}  // namespace qv
