#pragma once
// Log messages of the MDF library.
//
// The library never writes log output itself. A message is built in a
// temporary MdfLogStream that carries the source location and a severity; when
// the temporary ends (at the end of the statement that built it) the text is
// handed to up to two process-wide hooks. Without a hook the message is
// dropped.
//
//   MDF_ERROR() << "Failed to read. File: " << name;

#include <cstdint>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

/// Where a log message was raised.
struct MdfLocation {
  std::int32_t line = 0;
  std::int32_t column = 0;  ///< always 0 in the library's own messages
  std::string file;         ///< source file (base name) that raised the message
  std::string function;     ///< name of the raising function, e.g. "ReadData"
};

namespace mdf {

/// Message severity, rising from 0 (finest trace) to 8 (fatal).
enum class MdfLogSeverity : std::uint32_t {
  kTrace = 0,      ///< finest trace detail
  kDebug = 1,      ///< detail below information (notices)
  kInfo = 2,       ///< information
  kNotice = 3,     ///< information
  kWarning = 4,    ///< warning
  kError = 5,      ///< every failure message of the library
  kCritical = 6,   ///< graver error
  kAlert = 7,      ///< graver error
  kEmergency = 8,  ///< fatal
};

/// Hook 1: receives the location, the severity and the message text.
using MdfLogFunction1 =
    std::function<void(const MdfLocation& location, MdfLogSeverity severity,
                       const std::string& text)>;
/// Hook 2: receives the severity, "file:function" and the message text.
using MdfLogFunction2 =
    std::function<void(MdfLogSeverity severity, const std::string& function,
                       const std::string& text)>;

/// Installs (copies) hook 1; an empty callable clears it.
void SetLogHook1(const MdfLogFunction1& func);
/// Installs (copies) hook 2; an empty callable clears it.
void SetLogHook2(const MdfLogFunction2& func);

/// Memory running out inside the library: a step that catches a failed
/// allocation and answers false (or fails its read) notes it here,
/// process-wide like the hooks, so that a caller can tell that cause from
/// data that could not be read. Notes `error` when it is a std::bad_alloc.
void NoteOutOfMemory(const std::exception& error) noexcept;
/// Whether memory ran out since the last call; the note is taken.
bool TakeOutOfMemory() noexcept;

/// A one-statement message stream; the destructor delivers the text.
class MdfLogStream : public std::ostringstream {
 public:
  MdfLogStream(MdfLocation location, MdfLogSeverity severity);
  ~MdfLogStream() override;

  MdfLogStream(const MdfLogStream&) = delete;
  MdfLogStream& operator=(const MdfLogStream&) = delete;

  /// Hands one finished message to the installed hooks (hook 1, then hook 2).
  /// Both get it even when one throws; the first exception is then passed
  /// on (the destructor swallows it).
  virtual void LogString(const MdfLocation& location, MdfLogSeverity severity,
                         const std::string& text);

 private:
  MdfLocation location_;
  MdfLogSeverity severity_;
};

/// The base name of a source path ("/a/b/mdfreader.cpp" gives "mdfreader.cpp").
constexpr const char* MdfSourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace mdf

/// The location of the statement that uses it.
#define MDF_LOCATION() \
  MdfLocation { __LINE__, 0, ::mdf::MdfSourceName(__FILE__), __func__ }

/// A temporary log stream with the given severity at this location.
#define MDF_LOG(severity) ::mdf::MdfLogStream(MDF_LOCATION(), (severity))
#define MDF_TRACE() MDF_LOG(::mdf::MdfLogSeverity::kTrace)
#define MDF_DEBUG() MDF_LOG(::mdf::MdfLogSeverity::kDebug)
#define MDF_INFO() MDF_LOG(::mdf::MdfLogSeverity::kInfo)
#define MDF_WARNING() MDF_LOG(::mdf::MdfLogSeverity::kWarning)
#define MDF_ERROR() MDF_LOG(::mdf::MdfLogSeverity::kError)
