// Linked into a copy of the program with --wrap=fread,--wrap=fclose, to make the failures that a
// file system offers no way to provoke: a read that returns fewer bytes than asked for, and a
// close of the output that fails. QUORVANE_INJECT names the fault; without it nothing changes.
#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int __real_fclose(std::FILE* stream);
std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int __wrap_fclose(std::FILE* stream);
}

namespace {
bool injecting(const char* fault) {
  const char* wanted = std::getenv("QUORVANE_INJECT");
  return wanted != nullptr && std::strcmp(wanted, fault) == 0;
}
}  // namespace

std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  if (injecting("short-read") && count > 0) --count;
  return __real_fread(buffer, size, count, stream);
}

int __wrap_fclose(std::FILE* stream) {
  const bool fail = injecting("failed-close") && __fwritable(stream) != 0;
  const int result = __real_fclose(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}
