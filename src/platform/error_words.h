// The words a user reads for an error that the system, or the opens of the platform layer, give.
#ifndef QUORVANE_ERROR_WORDS_H_
#define QUORVANE_ERROR_WORDS_H_

#include <string>

// An errno value, or one of the reasons of platform_handles.h beyond the system's own.
std::string error_words(int error);

#endif  // QUORVANE_ERROR_WORDS_H_
