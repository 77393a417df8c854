// The merge of what the walk's jobs found: one list in name order, whatever the number of lists,
// their sizes and the threads, with files of one name in the order of their lists.
#include "tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct merge_case {
  const char* behaviour;
  std::size_t lists;
  std::size_t files;     // in all, shared out among the lists at random
  std::size_t names;     // distinct names they are drawn from: fewer than files gives repeats
  unsigned jobs;
  std::size_t empty_lists = 0;  // lists left empty, among the others
};

void PrintTo(const merge_case& c, std::ostream* out) { *out << c.behaviour; }

// Each file marks where it came from: `folder` its list, `base_at` its place there.
std::vector<std::vector<tree_entry>> lists_for(const merge_case& c) {
  std::mt19937 random(12345);
  std::vector<std::vector<tree_entry>> lists(c.lists + c.empty_lists);
  std::uniform_int_distribution<std::size_t> which_list(0, c.lists == 0 ? 0 : c.lists - 1);
  std::uniform_int_distribution<std::size_t> which_name(0, c.names == 0 ? 0 : c.names - 1);
  for (std::size_t at = 0; at < c.files && c.lists > 0; ++at) {
    const std::size_t n = which_name(random);
    tree_entry file{};
    char name[64];
    (void)std::snprintf(name, sizeof name, "dir%zu/sub%zu/file%zu.c", n % 97, n % 13, n);
    file.name = name;
    // The empty lists lie between the others.
    lists[which_list(random) * (c.empty_lists + 1) % lists.size()].push_back(std::move(file));
  }
  for (std::size_t list = 0; list < lists.size(); ++list) {
    std::sort(lists[list].begin(), lists[list].end(),
              [](const tree_entry& a, const tree_entry& b) { return a.name < b.name; });
    for (std::size_t at = 0; at < lists[list].size(); ++at) {
      lists[list][at].folder = static_cast<std::uint32_t>(list);
      lists[list][at].base_at = static_cast<std::uint32_t>(at);
    }
  }
  return lists;
}

using marked = std::tuple<std::string, std::uint32_t, std::uint32_t>;

std::vector<marked> marks_of(const std::vector<tree_entry>& files) {
  std::vector<marked> marks;
  marks.reserve(files.size());
  for (const tree_entry& file : files) marks.emplace_back(file.name, file.folder, file.base_at);
  return marks;
}

class merge_by_name : public testing::TestWithParam<merge_case> {};

TEST_P(merge_by_name, orders_every_file_by_name_and_files_of_one_name_by_their_lists) {
  std::vector<std::vector<tree_entry>> lists = lists_for(GetParam());
  // What one stable merge of all of them gives: the lists end to end, sorted stably by name.
  std::vector<tree_entry> expected;
  for (const std::vector<tree_entry>& list : lists) expected.insert(expected.end(), list.begin(), list.end());
  std::stable_sort(expected.begin(), expected.end(),
                   [](const tree_entry& a, const tree_entry& b) { return a.name < b.name; });

  const std::vector<tree_entry> merged = merged_by_name(lists, GetParam().jobs);

  EXPECT_EQ(marks_of(merged), marks_of(expected));
  EXPECT_TRUE(lists.empty());
}

const merge_case merge_cases[] = {
    {"many files on several threads", 15, 60000, 1000000, 15},
    {"many files with names met in several lists", 8, 50000, 9000, 4},
    {"many files of a single name", 6, 30000, 1, 15},
    {"many files with empty lists among them", 5, 40000, 1000000, 8, 6},
    {"many files in one list", 1, 30000, 1000000, 15},
    {"many files on one thread", 7, 30000, 1000000, 1},
    {"few files, merged on the calling thread", 15, 500, 300, 15},
    {"only empty lists", 0, 0, 0, 4, 3},
    {"no lists at all", 0, 0, 0, 4},
};

INSTANTIATE_TEST_SUITE_P(cases, merge_by_name, testing::ValuesIn(merge_cases));

}  // namespace
