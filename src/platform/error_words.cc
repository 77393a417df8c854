/*
 * Turns an error number into words for the user: the platform layer's own reasons are matched
 * first, and any other number is taken as an errno value.
 */
#include "error_words.h"

#include <cstring>

#include "platform_handles.h"

std::string error_words(int error) {
  if (error == platform::not_a_regular_file) return "not a regular file";
  if (error == platform::replaced_meanwhile) return "replaced while the tree was walked; left alone";
  if (error == platform::in_use_by_another_program) return "in use by another program";
  if (error == platform::owned_by_another) return "owned by neither the file's owner nor this run's user";
  if (error == platform::not_private) return "not readable and writable by its owner alone";
  if (error == platform::more_than_one_name) return "a file of more than one name";
  if (error == platform::rewritten_elsewhere) return "being rewritten by another program";
  if (error == platform::no_rename_without_replacing) return "the file system cannot rename it without the risk of replacing another";
  // A platform reason not matched above would land here, where strerror knows nothing of it; the
  // returned string copies the text, which a later strerror call may overwrite.
  return std::strerror(error);
}
