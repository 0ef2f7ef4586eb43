#pragma once
// Pins the process time zone (a POSIX TZ text, so no zone database is
// needed) for the lifetime of the object and restores the previous one.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace mdf::test {

class PinnedZone {
 public:
  explicit PinnedZone(const char* zone) {
    if (const char* old = std::getenv("TZ"); old != nullptr) {
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PinnedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  PinnedZone(const PinnedZone&) = delete;
  PinnedZone& operator=(const PinnedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace mdf::test
