/*
 * Wraps POSIX string and stdio calls so callers get one shape of result: null texts compare as
 * empty, opening a file returns an errno code, error messages land in a caller's buffer, and
 * positions travel as 64-bit values through off_t.
 */
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/types.h>

namespace mdf {

int CompareNoCase(const char* a, const char* b) {
  // A null pointer reads as an empty text, so CompareNoCase(nullptr, "") gives 0.
  return ::strcasecmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  return ::strncasecmp(a != nullptr ? a : "", b != nullptr ? b : "", n);
}

int OpenCFile(std::FILE*& file, const char* path, const char* mode) {
  file = nullptr;
  if (path == nullptr || mode == nullptr) {
    return EINVAL;
  }
  // errno is cleared first so that a failing fopen that leaves errno unset reports EIO rather than
  // an older code.
  errno = 0;
  file = std::fopen(path, mode);
  if (file == nullptr) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

namespace {
// strerror_r comes in two flavours; both are handled by overload.
[[maybe_unused]] const char* PickErrorText(int result, const char* buffer) {
  // The int-returning form signals success with 0 and leaves the message in the buffer.
  return result == 0 ? buffer : nullptr;
}
// The pointer-returning form gives the message itself, which need not lie in the buffer.
[[maybe_unused]] const char* PickErrorText(const char* result, const char*) {
  return result;
}
}  // namespace

char* ErrorText(int error_number, char* text, size_t size) {
  if (text == nullptr || size == 0) {
    return nullptr;
  }
  char local[256] = {};
  const char* message =
      PickErrorText(::strerror_r(error_number, local, sizeof(local)), local);
  if (message == nullptr) {
    return nullptr;
  }
  // Keeps one byte for the terminator: with size 1 the result is an empty text.
  const size_t length = std::min(std::strlen(message), size - 1);
  std::memcpy(text, message, length);
  text[length] = '\0';
  return text;
}

int64_t FileTell64(std::FILE* file) {
  // A null stream gives -1, the same value ftello returns on failure.
  return file != nullptr ? static_cast<int64_t>(::ftello(file)) : -1;
}

int FileSeek64(std::FILE* file, int64_t offset, int origin) {
  return file != nullptr ? ::fseeko(file, static_cast<off_t>(offset), origin)
                         : -1;
}

}  // namespace mdf
