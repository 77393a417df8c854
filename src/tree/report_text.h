// The text the report formats share, and the escaping that their readers undo.
#ifndef QUORVANE_REPORT_TEXT_H_
#define QUORVANE_REPORT_TEXT_H_

#include <string>
#include <string_view>

#include "prefix_locations.h"

// What an occurrence becomes, as a report's message: `xchat_ -> hexchat_`.
std::string change_message(const prefix_location& location);

// `text` as a JSON string, quoted, with U+FFFD for each byte that is not part of UTF-8.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON value that gives its bytes back: {"text": "..."} where it is UTF-8, else
// {"bytes": "<base64>"}.
void append_json_bytes(std::string& out, std::string_view text);

// A GitHub workflow command's property value and message, escaped as GitHub reads them back.
std::string github_property(std::string_view value);
std::string github_message(std::string_view message);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

#endif  // QUORVANE_REPORT_TEXT_H_
