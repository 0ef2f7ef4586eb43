#pragma once
// What the data group reader tests share: the names of the record image
// helpers, and data lists ("##DL", "##HL") laid out byte by byte.
#include <cstdint>
#include <vector>

#include "record_image.h"

using mdf::test::AddDataGroup;
using mdf::test::BlockBuilder;
using mdf::test::DataImage;
using mdf::test::DzFields;
using mdf::test::DzImage;
using mdf::test::DzOf;
using mdf::test::FileImage;
using mdf::test::GroupSpec;
using mdf::test::kInOut;
using mdf::test::Le;
using mdf::test::LogLines;
using mdf::test::ReadDataGroup;
using mdf::test::Recorder;
using mdf::test::Sample;
using mdf::test::Value;

namespace mdf::test {

/// A "##DL" block listing `data` at `offsets` (link 0, the next list, 0).
inline BlockBuilder DlImage(const std::vector<int64_t>& data,
                            const std::vector<uint64_t>& offsets) {
  std::vector<int64_t> links{0};
  links.insert(links.end(), data.begin(), data.end());
  BlockBuilder block;
  block.Header4("##DL", 24 + 8 * links.size() + 8 + 8 * offsets.size(), links)
      .U8(0)
      .Zeros(3)
      .U32(static_cast<uint32_t>(data.size()));
  for (const uint64_t offset : offsets) {
    block.U64(offset);
  }
  return block;
}

/// A "##HL" block over the list at `first_dl`, no flags, zip type
/// `zip_type`.
inline BlockBuilder HlImage(int64_t first_dl, uint8_t zip_type = 0) {
  BlockBuilder block;
  block.Header4("##HL", 40, {first_dl}).U16(0).U8(zip_type).Zeros(5);
  return block;
}

}  // namespace mdf::test

using mdf::test::DlImage;
using mdf::test::HlImage;
