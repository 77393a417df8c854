// JSON Lines, one object a line, for scripts: a "file" object for every file taken, with what
// was done to it and where each occurrence is; a "problem" object for a PATH, folder or list that
// could not be taken; with --verbose a "passed_by" object for each entry the walk passed by, and a
// "taken" object for each tracked file a pattern would have left out; with --rename a "rename"
// object for each name lengthened, with both names (and a link's new target); and a "summary"
// object last, with the counts. A name is text where it is UTF-8, else its bytes in
// base64, so that every name comes back as it is. A message that holds a name is a string, in
// which each byte of a name that is not UTF-8 is U+FFFD: the line stays JSON that a strict
// parser takes, and the name's own field has its bytes.
#include <string>

#include "output_formats.h"
#include "report_text.h"

namespace {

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

void append_locations(std::string& out, const file_result& result) {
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
  out += ']';
}

class json_writer final : public report_writer {
 public:
  json_writer(const tree_options& options, std::FILE* out)
      : report_writer(out, every_result_kind),
        converting_(options.mode == tree_mode::convert),
        renaming_(options.rename) {}

  void renamed(const name_change& change, bool made) override {
    static constexpr const char* kinds[] = {"file", "folder", "link"};
    line_ = R"({"type":"rename","kind":")";
    line_ += kinds[static_cast<int>(change.kind)];
    line_ += R"(","action":")";
    line_ += made ? "renamed" : "would_rename";
    line_ += R"(","from":)";
    append_json_bytes(line_, change.shown_from);
    line_ += R"(,"to":)";
    append_json_bytes(line_, change.shown_to);
    if (!change.target.empty()) {
      line_ += R"(,"target":)";
      append_json_bytes(line_, change.target);
    }
    line_ += "}\n";
    write(line_);
  }

  void problem(std::string_view name, std::string_view what) override {
    line_ = R"({"type":"problem","name":)";
    append_json_bytes(line_, name);
    line_ += R"(,"error":)";
    append_json_string(line_, what);
    line_ += "}\n";
    write(line_);
  }

  void passed_by(const passed_entry& entry) override {
    line_ = entry.reason == "tracked" ? R"({"type":"taken","name":)" : R"({"type":"passed_by","name":)";
    append_json_bytes(line_, entry.name);
    line_ += R"(,"reason":)";
    append_json_string(line_, entry.reason);
    line_ += R"(,"why":)";
    append_json_string(line_, entry.why);
    line_ += "}\n";
    write(line_);
  }

  void file(std::string_view name, const file_result& result) override {
    const char* action = json_action(result);
    if (action == nullptr) return;
    line_ = R"({"type":"file","name":)";
    append_json_bytes(line_, name);
    line_ += R"(,"action":")";
    line_ += action;
    line_ += R"(","insertions":)" + std::to_string(result.insertions);
    if (result.kind == file_result_kind::failed) {
      line_ += R"(,"error":)";
      append_json_string(line_, result.failure);
    }
    append_locations(line_, result);
    line_ += "}\n";
    write(line_);
  }

  void end(const run_counts& counts, int signal) override {
    line_ = R"({"type":"summary",")";
    line_ += converting_ ? "converted" : "would_change";
    line_ += R"(":)" + std::to_string(counts.converted);
    line_ += R"(,"unchanged":)" + std::to_string(counts.unchanged);
    line_ += R"(,"skipped":)" + std::to_string(counts.skipped);
    line_ += R"(,"ignored":)" + std::to_string(counts.ignored);
    line_ += R"(,"failed":)" + std::to_string(counts.failed);
    line_ += R"(,"not_reached":)" + std::to_string(counts.not_reached);
    line_ += R"(,"insertions":)" + std::to_string(counts.insertions);
    if (renaming_) line_ += std::string(converting_ ? R"(,"renamed":)" : R"(,"would_rename":)") + std::to_string(counts.renamed);
    if (signal != 0) line_ += R"(,"signal":)" + std::to_string(signal);
    line_ += "}\n";
    write(line_);
  }

 private:
  bool converting_;
  bool renaming_;
  std::string line_;  // kept from object to object, so that its room is had once
};

}  // namespace

std::unique_ptr<report_writer> json_report(const tree_options& options, std::FILE* out) {
  return std::make_unique<json_writer>(options, out);
}
