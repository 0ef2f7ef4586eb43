// Feeds arbitrary bytes through the container loop: probe, and while a
// container is found, unwrap it (compressed, or encrypted with a password
// looked up in a fixed map) and probe the content again. Every unwrap must
// end, stay inside its buffers and either fail or yield a readable stream.
#include "app/passwords.h"
#include "common/generic_file.h"
#include "common/streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Every iteration count from the input reaches the unwrap, so the refusal
// of excessive counts is fuzzed too. The library's own cap (ten million
// rounds) would still let one input spend several seconds deriving a key;
// the harness passes a lower cap so that runs stay fast. Counts up to it
// derive a key as usual, counts above it take the refusal path.
constexpr uint32_t max_iterations = 1000;

password_map make_passwords() {
  password_map map{};
  const char* pairs[][2] = {{"0000ABCD", "device-password"},
                            {"default", "default-password"}};
  for (const auto& pair : pairs) {
    short_string value{};
    short_string_assign_bytes(&value, pair[1],
                              static_cast<int64_t>(__builtin_strlen(pair[1])));
    string_map_set(&map, pair[0], &value);
    short_string_drop(&value);
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static password_map passwords = make_passwords();

  io_stream* current = memory_stream_new();
  if (!current) return 0;
  if (size &&
      io_stream_write(current, data, size) != static_cast<int64_t>(size))
    std::abort();

  for (int depth = 0; depth < generic_file_max_nesting; ++depth) {
    generic_file_header header{};
    if (!generic_file_probe(current, &header)) break;
    io_stream* next = nullptr;
    if (header.content_type == generic_file_compressed) {
      next = generic_file_open_compressed(current, &header);
    } else if (header.content_type == generic_file_encrypted) {
      const short_string* password = password_lookup(&passwords, header.serial);
      if (password)
        next = generic_file_open_encrypted_capped(
            current, &header, short_string_data(password),
            static_cast<size_t>(short_string_length(password)), max_iterations);
    }
    if (!next) break;
    io_stream_close(current);
    current = next;
  }

  // The content must be readable from start to end.
  if (io_stream_seek(current, 0, 0) != 0) std::abort();
  uint8_t chunk[4096];
  while (io_stream_read(current, chunk, sizeof chunk) > 0) {
  }
  io_stream_close(current);
  return 0;
}
