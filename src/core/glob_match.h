// Which names a tree conversion takes or leaves out: a file's base name against a pattern, as a
// grep-style --include, --exclude or --exclude-dir matches it.
#ifndef QUORVANE_GLOB_MATCH_H_
#define QUORVANE_GLOB_MATCH_H_

#include <string_view>

// True when the whole of `name` matches `pattern` as the C library's fnmatch with no flags has
// it: `*` any run of bytes, `?` one byte, `[...]` a set (ranges a-z, classes such as [:digit:],
// negated by ! or ^ first, `]` first is a member), `\` takes the next byte as it is, and a `[`
// that is never closed is a plain `[`. A leading dot and `/` are ordinary bytes, and bytes are
// compared as bytes, whatever the locale. A pattern ending in a lone `\` matches no name. Collating
// symbols and equivalence classes ([.a.], [=a=]) are not read. Time is at most the product of
// the two lengths, never exponential. With `fold_case`, letters are folded as git folds them where
// core.ignoreCase is set: a letter of the pattern takes either case, a member of a set is compared
// as written with the name's letter made small, and a range or [:upper:] takes either case.
bool glob_matches(std::string_view pattern, std::string_view name, bool fold_case = false);

// The POSIX class `name` ("alpha", "digit", ...) as the C locale has it, whatever locale the
// program is given; null where there is no such class.
using char_class = bool (*)(unsigned char);
char_class char_class_named(std::string_view name);

#endif  // QUORVANE_GLOB_MATCH_H_
