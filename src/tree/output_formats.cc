#include "output_formats.h"

#include "output_colour.h"
#include "prefix_locations.h"

namespace {

// Length of the UTF-8 sequence that starts `text`, or 0 where none does.
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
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
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  }
  return length;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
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

bool changes(const file_result& result) {
  return result.kind == file_result_kind::converted || result.kind == file_result_kind::would_change;
}

std::string change_message(const prefix_location& location) {
  return std::string(found_text(*location.rule)) + " -> " + converted_text(*location.rule);
}

void append_locations(std::string& out, const report_style& style, std::string_view name, const file_result& result) {
  if (!changes(result)) return;
  if (!style.coloured) {
    for (const prefix_location& location : result.locations) {
      out += name;
      out += style.null_ends ? '\0' : ':';
      out += std::to_string(location.line) + ":" + std::to_string(location.column) + ": " + change_message(location);
      out += '\n';
    }
    return;
  }
  const auto painted = [&](std::string_view escape, std::string_view text) {
    out += escape;
    out += text;
    out += colour::reset;
  };
  for (const prefix_location& location : result.locations) {
    painted(colour::name, name);
    out += style.null_ends ? '\0' : ':';
    painted(colour::number, std::to_string(location.line));
    out += ':';
    painted(colour::number, std::to_string(location.column));
    out += ": ";
    painted(colour::match, found_text(*location.rule));
    out += " -> " + converted_text(*location.rule) + "\n";
  }
}

void append_github(std::string& out, const report_style& style, std::string_view name, const file_result& result) {
  const std::string file = github_property(name);
  if (result.kind == file_result_kind::failed) {
    out += "::error file=" + file + "::" + github_message(result.failure) + "\n";
    return;
  }
  if (!changes(result)) return;
  // A check that fails is an error on the line; a conversion made is news.
  const char* level = style.mode == tree_mode::convert ? "::notice file=" : "::error file=";
  for (const prefix_location& location : result.locations) {
    out += level + file + ",line=" + std::to_string(location.line) + ",col=" + std::to_string(location.column) +
           "::" + github_message(change_message(location)) + "\n";
  }
}

const char* json_action(const file_result& result) {
  switch (result.kind) {
    case file_result_kind::converted:
      return "converted";
    case file_result_kind::would_change:
      return "would_change";
    case file_result_kind::unchanged:
      return "unchanged";
    case file_result_kind::binary:
      return "binary";
    case file_result_kind::failed:
      return "failed";
    case file_result_kind::not_started:
      break;
  }
  return nullptr;
}

void append_json(std::string& out, std::string_view name, const file_result& result) {
  const char* action = json_action(result);
  if (action == nullptr) return;
  out += R"({"type":"file","name":)";
  append_json_bytes(out, name);
  out += R"(,"action":")";
  out += action;
  out += R"(","insertions":)" + std::to_string(result.insertions);
  if (result.kind == file_result_kind::failed) {
    out += R"(,"error":)";
    append_json_string(out, result.failure);
  }
  out += R"(,"locations":[)";
  for (std::size_t k = 0; k < result.locations.size(); ++k) {
    const prefix_location& location = result.locations[k];
    if (k > 0) out += ',';
    out += R"({"line":)" + std::to_string(location.line) + R"(,"column":)" + std::to_string(location.column) +
           R"(,"found":)";
    append_json_string(out, found_text(*location.rule));
    out += R"(,"becomes":)";
    append_json_string(out, converted_text(*location.rule));
    out += '}';
  }
  out += "]}\n";
}

}  // namespace

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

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

void append_file_report(std::string& out, const report_style& style, std::string_view name, const file_result& result) {
  switch (style.format) {
    case output_format::names:
      break;
    case output_format::locations:
      append_locations(out, style, name, result);
      break;
    case output_format::github:
      append_github(out, style, name, result);
      break;
    case output_format::json:
      append_json(out, name, result);
      break;
  }
}

void append_problem_report(std::string& out, output_format format, std::string_view name, std::string_view what) {
  if (format == output_format::github) {
    out += "::error file=" + github_property(name) + "::" + github_message(what) + "\n";
  } else if (format == output_format::json) {
    out += R"({"type":"problem","name":)";
    append_json_bytes(out, name);
    out += R"(,"error":)";
    append_json_string(out, what);
    out += "}\n";
  }
}

void append_json_passed_by(std::string& out, std::string_view name, std::string_view reason, std::string_view why) {
  out += R"({"type":"passed_by","name":)";
  append_json_bytes(out, name);
  out += R"(,"reason":)";
  append_json_string(out, reason);
  out += R"(,"why":)";
  append_json_string(out, why);
  out += "}\n";
}

void append_json_summary(std::string& out, tree_mode mode, const run_counts& counts, int signal) {
  out += R"({"type":"summary",")";
  out += mode == tree_mode::convert ? "converted" : "would_change";
  out += R"(":)" + std::to_string(counts.converted);
  out += R"(,"unchanged":)" + std::to_string(counts.unchanged);
  out += R"(,"skipped":)" + std::to_string(counts.skipped);
  out += R"(,"ignored":)" + std::to_string(counts.ignored);
  out += R"(,"failed":)" + std::to_string(counts.failed);
  out += R"(,"not_reached":)" + std::to_string(counts.not_reached);
  out += R"(,"insertions":)" + std::to_string(counts.insertions);
  if (signal != 0) out += R"(,"signal":)" + std::to_string(signal);
  out += "}\n";
}
