// What a tree conversion shows instead of writing: the changes to one file as a unified diff
// with three lines of context, in the bytes GNU diff -u writes, which patch -p0 applies.
#ifndef QUORVANE_UNIFIED_DIFF_H_
#define QUORVANE_UNIFIED_DIFF_H_

#include <cstdint>
#include <string>
#include <string_view>

// Appends to `out` the diff that turns `before` into `after`, headed `--- name` and `+++ name`
// without times, with `name` quoted where GNU diff quotes a file name; nothing when they are
// equal. A final line without a line end is followed by `\ No newline at end of file`. Line n
// of one text is held to line n of the other, which gives GNU's bytes wherever its shortest
// diff pairs them so, and a diff that patch applies in any case.
// Precondition: both texts have the same number of lines (a conversion never adds a line end).
void append_unified_diff(std::string& out, std::string_view name, std::string_view before,
                         std::string_view after);

// What heads a file's diff, `--- name` and `+++ name`, and what heads a hunk of the lines from
// `begin` (from 0), `count` of them on both sides, as append_unified_diff writes them.
void append_diff_head(std::string& out, std::string_view name);
void append_hunk_head(std::string& out, std::uint64_t begin, std::uint64_t count);

#endif  // QUORVANE_UNIFIED_DIFF_H_
