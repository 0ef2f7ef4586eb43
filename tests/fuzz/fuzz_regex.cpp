// Compiles an arbitrary pattern and runs it over an arbitrary subject: the
// first byte chooses the compile and match flags, the rest is the pattern, a
// zero byte, then the subject. Every call must end, stay inside the pattern,
// the subject and the match array, and give results that hold together.
#include "common/regex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A match lies inside the searched text.
void check_spans(const regex_span* m, int32_t count, const char* subject,
                 size_t length) {
  for (int32_t i = 0; i < count; ++i) {
    if (!m[i].start) continue;
    check(m[i].start >= subject && m[i].length >= 0);
    check(m[i].start + m[i].length <= subject + length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t flags = data[0] & 0x3F;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = input.find('\0');
  std::string pattern = input.substr(0, cut);
  std::string subject =
      cut == std::string::npos ? std::string() : input.substr(cut + 1);
  const size_t subject_length =
      subject.size();  // the text may hold zero bytes of its own

  regex re{};
  int32_t r = regex_compile(&re, pattern.c_str(), flags);
  check(r == re.error && r <= 0 && r >= REGEX_ERROR_TOO_MANY_OPERATORS);
  check((r == 0) == (re.program != nullptr));
  if (r == 0) {
    const int32_t count = regex_capture_count(&re);
    check(count >= 1 && count <= REGEX_MAX_GROUPS + 1);
    regex_span m[REGEX_MAX_GROUPS + 1] = {};
    const char* s = subject.c_str();
    int32_t result =
        regex_match(&re, s, m, flags & ~(REGEX_CONTINUE | REGEX_RANGE));
    check(result == 0 || result == -1 || result == -2);
    check_spans(m, count, s, subject_length);
    check((result == 0) == (m[0].start != nullptr));

    // Walk the subject match by match, as the password file is read.
    regex_span w[REGEX_MAX_GROUPS + 1] = {};
    for (int i = 0; i < 64 && regex_match(&re, s, w, REGEX_CONTINUE) == 0 &&
                    w[0].length > 0;
         ++i)
      check_spans(w, count, s, subject_length);

    // A range over the second half of the text.
    regex_span g[REGEX_MAX_GROUPS + 1] = {};
    size_t half = std::char_traits<char>::length(s) / 2;
    g[0] = regex_span{s + half, static_cast<int64_t>(
                                    std::char_traits<char>::length(s) - half)};
    if (regex_match(&re, s, g, REGEX_RANGE) == 0) check(g[0].start >= s + half);
    check_spans(g, count, s, subject_length);

    short_string out{};
    check(regex_replace(&out, &re, s, static_cast<int64_t>(subject_length),
                        "<$0|$1|$12;>$", 0, nullptr,
                        flags & REGEX_REPLACEMENTS_ONLY));
    short_string_drop(&out);
  }
  regex_free(&re);
  return 0;
}
