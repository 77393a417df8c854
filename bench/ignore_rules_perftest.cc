// What deciding one name costs: a name five folders deep against a typical project's top
// .gitignore and a short one at each level between, none of which match, and against the same
// rules where the top's own patterns decide.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ignore_rules.h"

namespace {

constexpr const char* top_rules =
    "# build output\n/build/\n/out/\n*.o\n*.obj\n*.a\n*.so\n*.dll\n*.exe\n*.tmp\n*~\n.*.swp\n"
    "!keep.o\n**/cache/\ndocs/*.html\n[Tt]emp*\n/generated/**\n*.py[cod]\n__pycache__/\n"
    "node_modules/\n.DS_Store\nThumbs.db\n*.log\ncoverage/\n.idea/\n.vscode/\n*.orig\n*.rej\n";
constexpr const char* level_rules = "*.gen.c\n/local/\n!important.gen.c\n";

folder_ignores five_levels() {
  auto work_tree = std::make_shared<work_tree_rules>();
  work_tree->exclude_files.push_back(parse_ignore_list("*.bak\n", ""));
  std::shared_ptr<const ignore_level> levels =
      std::make_shared<const ignore_level>(ignore_level{nullptr, parse_ignore_list(top_rules, "")});
  std::string from_top;
  for (const char* name : {"src", "net", "proto", "v2"}) {
    from_top += from_top.empty() ? name : std::string("/") + name;
    levels = std::make_shared<const ignore_level>(ignore_level{levels, parse_ignore_list(level_rules, from_top + "/")});
  }
  return {work_tree, levels, from_top};
}

void decide(benchmark::State& state, const char* name) {
  const folder_ignores folder = five_levels();
  const std::string path = path_from_top(folder, name);
  for (auto _ : state) benchmark::DoNotOptimize(is_ignored(folder, path, false));
  state.SetItemsProcessed(state.iterations());
}

void name_no_pattern_matches(benchmark::State& state) { decide(state, "message_queue.c"); }
void name_the_top_leaves_out(benchmark::State& state) { decide(state, "message_queue.o"); }
void name_a_level_leaves_out(benchmark::State& state) { decide(state, "tables.gen.c"); }

}  // namespace

BENCHMARK(name_no_pattern_matches);
BENCHMARK(name_the_top_leaves_out);
BENCHMARK(name_a_level_leaves_out);
BENCHMARK_MAIN();
