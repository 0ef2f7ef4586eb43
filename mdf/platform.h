#pragma once
// Thin portable wrappers of standard string and file functions used across
// the MDF library.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace mdf {

/// Case-insensitive comparison of two NUL-terminated texts (as strcasecmp).
int CompareNoCase(const char* a, const char* b);

/// The same over at most n characters (as strncasecmp).
int CompareNoCaseN(const char* a, const char* b, size_t n);

/// Opens a standard I/O file stream. On success the handle is stored in
/// `file` and 0 is returned; otherwise `file` is null and the errno value is
/// returned.
int OpenCFile(std::FILE*& file, const char* path, const char* mode);

/// The system's message for an errno value, copied into `text` (of `size`
/// bytes, cut to fit). Returns `text`, or null when the system gives none.
char* ErrorText(int error_number, char* text, size_t size);

/// 64-bit position query and move on a standard I/O file stream.
int64_t FileTell64(std::FILE* file);
int FileSeek64(std::FILE* file, int64_t offset, int origin);

}  // namespace mdf
