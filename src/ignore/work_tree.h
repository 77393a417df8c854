// Where the rules of what a walk ignores come from: the git work tree a PATH lies in, found from
// the PATH up as git finds it, and the files that hold the rules: each folder's .gitignore, the
// repository's info/exclude, the user's configuration and the excludes file it names. No git
// program is needed: the files are read as they are.
#ifndef QUORVANE_WORK_TREE_H_
#define QUORVANE_WORK_TREE_H_

#include <memory>
#include <string>
#include <vector>

#include "ignore_rules.h"
#include "platform_handles.h"

// A rule file that is there but could not be read, or that git would refuse, which leaves what it
// would ignore unknown.
struct unreadable_file {
  std::string name;
  int error = 0;
  std::string reason;  // git's words where it is there but git would refuse it
};

// The rules for the entries of the folder at `path`, a PATH that a walk begins in: those of the
// work tree that holds it, from the work tree's top down to the PATH's parent, each folder's
// .quorvaneignore heeded before its .gitignore. The PATH's own rule files, and a .git within it,
// are for the walk to find when it lists the PATH. Where no folder above holds a .git, up to the
// root or to another file system, the rules are a project's without git, from the PATH down (no
// .gitignore, only .quorvaneignore files). A folder on the way that cannot be reached, as git
// fails there, is named in `unreadable`.
folder_ignores ignores_above(const std::string& path, std::vector<unreadable_file>& unreadable);

// The rules of the .quorvaneignore files alone for the names in the folder `folder`, the folder
// of a name as a list or the command line gives it: within a work tree, those from its top down
// to the folder, folding case as the work tree does; outside one, those of each folder the name
// passes through as given, from its first. Where the folder or one above it is ignored itself,
// `ignored_by` tells the pattern, as described_pattern has it.
struct name_folder_rules {
  folder_ignores ignores;
  std::string ignored_by = {};
};
name_folder_rules project_rules_of(const std::string& folder, std::vector<unreadable_file>& unreadable);

// The same for the folder `folder`, named `name` within the folder whose rules are `above`, at the
// cost of a look for its .git and its .quorvaneignore: a folder that holds a .git is found out
// afresh, by project_rules_of.
name_folder_rules project_rules_within(const name_folder_rules& above, const std::string& folder,
                                       const std::string& name, std::vector<unreadable_file>& unreadable);

// A project outside any work tree: no rules but its .quorvaneignore files, and case kept.
std::shared_ptr<const work_tree_rules> rules_without_git();

// The rules that hold throughout the work tree whose top is the folder at `top`; null where its
// .git is no repository git would take (a .git folder without HEAD, objects and refs, or a .git
// file that names no such folder), which git takes for a folder like any other. Where the caller
// holds the top open (`top_folder`), a .git folder there is read through it, not by its path.
std::shared_ptr<const work_tree_rules> work_tree_at(const std::string& top, std::vector<unreadable_file>& unreadable,
                                                    platform::folder_handle top_folder = platform::no_folder);

// The .gitignore of an open folder, which the caller found listed there: parsed into `levels`, to
// apply below `from_top`. False, with `error`, where it is there but cannot be read; a link or
// anything but a regular file is passed by, as git passes it by.
bool add_gitignore(platform::folder_handle folder, const std::string& from_top,
                   std::shared_ptr<const ignore_level>& levels, int& error);

// The same for the folder's .quorvaneignore, named by -v as its path from the top.
bool add_project_ignore(platform::folder_handle folder, const std::string& from_top,
                        std::shared_ptr<const ignore_level>& levels, int& error);

#endif  // QUORVANE_WORK_TREE_H_
