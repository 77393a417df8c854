#include "error_words.h"

#include <cstring>

#include "platform_handles.h"

std::string error_words(int error) {
  if (error == platform::not_a_regular_file) return "not a regular file";
  if (error == platform::replaced_meanwhile) return "replaced while the tree was walked; left alone";
  if (error == platform::in_use_elsewhere) return "in use by another program";
  if (error == platform::rewritten_elsewhere) return "being rewritten by another program";
  return std::strerror(error);
}
