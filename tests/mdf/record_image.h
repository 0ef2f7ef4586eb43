#pragma once
// File images of data groups for the record reader tests: "##DG" and
// "##CG" blocks laid out byte by byte, records composed by hand, a data
// group read back from an image, and an observer that records every sample
// it is handed.
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data_image.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"

namespace mdf::test {

/// The data block tests' file image serves the record reader tests too.
using FileImage = Image;

/// The fields of one "##CG" block.
struct GroupSpec {
  uint64_t record_id = 0;
  uint64_t cycle_count = 0;
  uint16_t flags = 0;
  uint32_t data_bytes = 0;
  uint32_t invalid_bytes = 0;
};

inline BlockBuilder DgImage(uint8_t record_id_size) {
  BlockBuilder block;
  block.Header4("##DG", 64, {0, 0, 0, 0}).U8(record_id_size).Zeros(7);
  return block;
}

inline BlockBuilder CgImage(const GroupSpec& spec) {
  BlockBuilder block;
  block.Header4("##CG", 104, {0, 0, 0, 0, 0, 0})
      .U64(spec.record_id)
      .U64(spec.cycle_count)
      .U16(spec.flags)
      .U16('/')
      .Zeros(4)
      .U32(spec.data_bytes)
      .U32(spec.invalid_bytes);
  return block;
}

/// Adds a data group with its chain of channel groups and returns the data
/// group's position; `data` (0 for none) becomes its data link.
inline int64_t AddDataGroup(FileImage& image, uint8_t record_id_size,
                            const std::vector<GroupSpec>& groups,
                            int64_t data = 0) {
  const int64_t dg = image.Add(DgImage(record_id_size));
  image.SetLink(dg, 2, data);
  int64_t previous = 0;
  for (const GroupSpec& spec : groups) {
    const int64_t cg = image.Add(CgImage(spec));
    if (previous == 0) {
      image.SetLink(dg, 1, cg);
    } else {
      image.SetLink(previous, 0, cg);
    }
    previous = cg;
  }
  return dg;
}

/// A data group read from `buffer` at `position` with its channel groups,
/// their channels and their sample reductions.
inline std::unique_ptr<detail::Dg4Block> ReadDataGroup(std::streambuf& buffer,
                                                       int64_t position) {
  auto dg = std::make_unique<detail::Dg4Block>();
  detail::SeekTo(buffer, position);
  dg->Read(buffer);
  dg->ReadCgList(buffer);
  for (const auto& group : dg->Cg4List()) {
    group->ReadCnList(buffer);
    group->ReadSrList(buffer);
  }
  return dg;
}

/// One record as an observer receives it.
struct Sample {
  uint64_t index = 0;
  uint64_t record_id = 0;
  std::string bytes;
  bool operator==(const Sample& other) const {
    return index == other.index && record_id == other.record_id &&
           bytes == other.bytes;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Sample& sample) {
  out << "{" << sample.index << ", " << sample.record_id << ", \"";
  for (const char byte : sample.bytes) {
    out << "\\x" << std::hex << static_cast<int>(static_cast<uint8_t>(byte))
        << std::dec;
  }
  return out << "\"}";
}

/// Keeps every sample it is handed; answers false (stop) once it holds
/// `stop_after` samples when that is not 0. `in_place` makes it an observer
/// that takes its records where the reader holds them (OnRecords), else it
/// takes each as a vector (OnSample).
class Recorder : public ISampleObserver {
 public:
  explicit Recorder(IDataGroup& data_group, size_t stop_after = 0,
                    bool in_place = false)
      : ISampleObserver(data_group),
        stop_after_(stop_after),
        in_place_(in_place) {}
  bool OnSample(uint64_t sample, uint64_t record_id,
                const std::vector<uint8_t>& record) override {
    ++copies;
    return Keep(sample, record_id, record.data(), record.size());
  }
  bool OnRecords(const Records& records, uint64_t& handed) override {
    if (!in_place_) {
      return ISampleObserver::OnRecords(records, handed);
    }
    for (handed = 0; handed < records.Count();) {
      const bool more = Keep(records.Sample() + handed, records.RecordId(),
                             records.Record(handed), records.Size());
      ++handed;
      if (!more) {
        return false;
      }
    }
    return true;
  }
  std::vector<Sample> samples;
  /// Records handed as a vector.
  size_t copies = 0;

 private:
  bool Keep(uint64_t sample, uint64_t record_id, const uint8_t* record,
            uint64_t size) {
    samples.push_back({sample, record_id,
                       std::string(reinterpret_cast<const char*>(record),
                                   static_cast<size_t>(size))});
    return stop_after_ == 0 || samples.size() < stop_after_;
  }
  size_t stop_after_ = 0;
  bool in_place_ = false;
};

/// Collects the library's log lines as "function|severity|text".
class LogLines {
 public:
  LogLines() {
    SetLogHook1([this](const MdfLocation& location, MdfLogSeverity severity,
                       const std::string& text) {
      lines.push_back(location.function + "|" +
                      std::to_string(static_cast<int>(severity)) + "|" + text);
    });
  }
  ~LogLines() { SetLogHook1({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  /// True when a line holds `text`.
  [[nodiscard]] bool Holds(std::string_view text) const {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> lines;
};

/// A little-endian number of `size` bytes.
inline std::string Le(uint64_t value, size_t size) {
  std::string bytes;
  for (size_t index = 0; index < size; ++index) {
    bytes.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
  }
  return bytes;
}

/// A variable-length value: its length (4 bytes) and bytes.
inline std::string Value(std::string_view bytes) {
  return Le(bytes.size(), 4) + std::string(bytes);
}

}  // namespace mdf::test
