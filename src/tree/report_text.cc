/*
 * Turns text into forms that a report's reader can take back apart: JSON strings, JSON objects
 * that keep arbitrary bytes, and GitHub's percent escapes. The JSON side rests on one UTF-8 check,
 * which either replaces stray bytes in a string or sends the whole text to base64. The append
 * functions add to the caller's string and leave what it already holds.
 */
#include "report_text.h"

#include <cstdint>

namespace {

// Length of the UTF-8 sequence that starts `text`, or 0 where none does.
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // The first byte is read unchecked, so callers pass text that is not empty.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // what the second byte may be, which rules out overlong forms,
  unsigned char high = 0xbf;  // surrogates and values past U+10FFFF
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off at the end is refused before its missing
  // bytes are read. ED A0 80, a surrogate, fails here because A0 is above the 9F allowed after ED.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  }
  return length;
}

void append_base64(std::string& out, std::string_view bytes) {
  constexpr const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) << 16 |
                                                  static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                                  static_cast<unsigned char>(bytes[at + 2]));
    for (const int shift : {18, 12, 6, 0}) out += digits[(group >> shift) & 63];
  }
  const std::size_t left = bytes.size() - at;
  if (left == 0) return;
  // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
  if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  out += digits[(group >> 18) & 63];
  out += digits[(group >> 12) & 63];
  out += left == 2 ? digits[(group >> 6) & 63] : '=';
  out += '=';
}

std::string escaped(std::string_view text, bool property) {
  std::string out;
  for (const char c : text) {
    // The percent sign is escaped too, so that a literal "%0A" in the text goes out as "%250A" and
    // is not read back as a line break. Each character is looked at once, so the escapes added are
    // not escaped again.
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else if (property && c == ':') {
      out += "%3A";
    } else if (property && c == ',') {
      out += "%2C";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // A name that is not UTF-8, within a message, would leave the line no JSON a strict parser
      // takes: each byte outside a sequence becomes U+FFFD. The name's own field keeps its bytes.
      const std::size_t length = utf8_sequence(text.substr(at));
      out += length == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(at, length);
      // The loop's own step adds the last byte: a sequence of 3 moves on by 2 here. A stray byte
      // moves on by that step alone, so E2 82 41 gives two U+FFFD and then "A".
      at += length == 0 ? 0 : length - 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      constexpr const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string change_message(const prefix_location& location) {
  return std::string(found_text(*location.rule)) + " -> " + converted_text(*location.rule);
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// Checked as a whole before anything is written, so no byte is lost to U+FFFD: the single byte FF
// becomes {"bytes":"/w=="}, and empty text counts as UTF-8.
void append_json_bytes(std::string& out, std::string_view text) {
  if (is_utf8(text)) {
    out += R"({"text":)";
    append_json_string(out, text);
  } else {
    out += R"({"bytes":")";
    append_base64(out, text);
    out += '"';
  }
  out += '}';
}

std::string github_property(std::string_view value) { return escaped(value, true); }
std::string github_message(std::string_view message) { return escaped(message, false); }
