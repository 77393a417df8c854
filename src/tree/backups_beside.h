// The backups that interrupted conversions leave beside their files, as the walk and a list of
// names meet them: never files of the tree, and each the mark of its file, which only a look
// under the file's lock may then settle.
#ifndef QUORVANE_BACKUPS_BESIDE_H_
#define QUORVANE_BACKUPS_BESIDE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform_handles.h"
#include "tree_walk.h"

// The walk's filter (walk_rules::filter): the backups, and the starts of backups, among a
// folder's entries. Each flags its file where the walk takes it; a whole backup whose file is not
// taken is a problem.
std::vector<filtered_entry> backups_among(std::span<const listed_entry> entries);

// The walk's filter of names (walk_rules::name_filter), and list_named_files': the backups among
// the names as given. A backup whose file is named too is passed by, as the file's conversion
// finishes or clears it; any other is a problem, the user's to look at, and never converted.
std::vector<filtered_name> backups_named(const std::vector<std::string>& names);

// What a whole backup whose file the run does not take says to its user: `file` is that file's
// name as the user reads it (empty where a backup of fixed length does not tell it), `beside`
// whether it lies beside the backup, and `restore_by` what --restore is to be given for it.
std::string unclaimed_backup_problem(std::string_view file, bool beside, std::string_view restore_by);

// True where the last name of `path` is that of a whole backup, of either form.
bool names_whole_backup(std::string_view path);

// The path of the file whose whole backup `path` is, beside it: as the backup's name tells, or for
// a backup of fixed length, as the names in its folder tell. Empty where `path` names no whole
// backup, or no name beside a backup of fixed length is its file's.
std::string file_of_backup_path(const std::string& path);

// list_named_files without the backups named: a backup whose file the list names too is passed
// by, as the file's conversion finishes or clears it, and any other is a problem, the user's to
// look at. Every file is flagged, as no listing of its folder told what lies beside it. Where
// `filters` is given, what its globs and the project's .quorvaneignore files leave out is passed
// by too (names_left_out), and its globs that matched no name are named.
tree_listing list_named_files_but_backups(const std::vector<std::string>& names,
                                          const std::vector<platform::file_identity>& own_output,
                                          const walk_rules* filters = nullptr);

// True where a backup, or the start of one, may lie beside the file or one of its other names:
// where a folder's listing held one, and for a file named as a PATH or in a list.
inline bool look_for_backup(const tree_entry& file) { return file.flagged; }

#endif  // QUORVANE_BACKUPS_BESIDE_H_
