// SPDX-License-Identifier: MIT
// Input names as karven-scan prints them: in JSON strings, where every line
// must be valid UTF-8, and in the tab-separated text formats, where a tab or
// a newline in a name would break the line apart.
#ifndef KARVEN_TOOLS_SCAN_NAME_ESCAPE_H
#define KARVEN_TOOLS_SCAN_NAME_ESCAPE_H

#include <string>

namespace karven::scan {

// A JSON string literal, quotes included.  Valid UTF-8 passes through;
// each byte that is not part of a valid UTF-8 sequence becomes \udcXX, the
// lone surrogate U+DC80 + (byte - 0x80), as Python's "surrogateescape"
// writes it -- so os.fsencode(json.loads(...)) gives back the name's bytes.
std::string json_string(const std::string& s);

// A name for the text formats: backslash, tab, newline, carriage return and
// the other control characters escaped (\\, \t, \n, \r, \xHH); all else as it is.
std::string text_name(const std::string& s);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_NAME_ESCAPE_H
