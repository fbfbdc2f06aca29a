#pragma once

#include <string>
#include <string_view>

struct zip;

namespace xlsx {

// The layout checks that matter for reading and rewriting a package, applied to an archive
// libzip opened without its own strict comparison of local and central headers. Readers
// that go by the central directory (spreadsheet programs, Python's zipfile) accept local
// headers whose time, version or flags differ, or whose sizes and CRC are left zero by a
// writer that streamed them into a data descriptor; so does this check. It refuses what
// would make parts read differently by different readers: entries cut off by the end of
// the data, entries overlapping one another (also a zip bomb's trick), a local header
// missing or naming another part or compression, sizes that disagree, a part stored twice.
// Empty when the layout is sound, else the reason ("damaged workbook: ...").
std::string check_zip_layout(std::string_view bytes, struct zip *za);

// An operator-readable reason for a libzip error code (never libzip's own words).
std::string zip_error_reason(int zip_error_code);

} // namespace xlsx
