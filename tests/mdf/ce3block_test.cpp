// MDF 3 channel extension block ("CE"): DIM, CAN and other extension types
// in both byte orders, fields the size word does not cover, the refused
// writer.
#include "mdf3/ce3block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "block_builder.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;

namespace mdf::detail {
namespace {

// Filler before each block, so a read starts at offset 8 and must end `bytes` past it.
constexpr size_t kPrefix = 8;

// Expected accessor values for one case. The zero and empty defaults stand for fields the
// extension type does not read.
struct Fields {
  uint16_t module = 0;
  uint32_t address = 0;
  std::string description;
  std::string ecu;
  uint32_t message_id = 0;
  uint32_t can_index = 0;
  std::string message;
  std::string sender;
};

// All eight accessors are compared, so a type that fills another type's fields is caught.
void ExpectFields(const Ce3Block& ce, const Fields& fields,
                  const std::string& name) {
  EXPECT_EQ(ce.ModuleNumber(), fields.module) << name;
  EXPECT_EQ(ce.Address(), fields.address) << name;
  EXPECT_EQ(ce.Description(), fields.description) << name;
  EXPECT_EQ(ce.EcuId(), fields.ecu) << name;
  EXPECT_EQ(ce.MessageId(), fields.message_id) << name;
  EXPECT_EQ(ce.CanChannelIndex(), fields.can_index) << name;
  EXPECT_EQ(ce.MessageName(), fields.message) << name;
  EXPECT_EQ(ce.SenderName(), fields.sender) << name;
}

TEST(Ce3BlockTest, ReadsDimCanAndOtherExtensions) {
  // Exactly 80 bytes fill the description field with no terminator, so the reader must stop at the
  // field length rather than at a NUL.
  const std::string full_description(80, 'd');  // no NUL in the field
  for (const bool big : {false, true}) {
    struct Case {
      const char* name;
      uint16_t type;
      std::string fields;  // the bytes after the type word
      size_t bytes;
      Fields expected;
    };
    // DIM (type 2) reads 2 + 4 + 80 + 32 = 118 field bytes, 124 with header and type word. CAN
    // (type 19) reads 4 + 4 + 36 + 36 = 80, or 86. Any other type reads only the type word, 6
    // bytes. " engine module\t" shows text is trimmed; "ab\0cd" shows it ends at the first NUL.
    const Case cases[] = {
        {"DIM",
         2,
         BlockBuilder(big)
             .U16(7)
             .U32(0xA0B0C0D0)
             .Text(" engine module\t", 80)
             .Text("ECU 1", 32)
             .Str(),
         124,
         {7, 0xA0B0C0D0, "engine module", "ECU 1", 0, 0, "", ""}},
        {"DIM with a full description",
         2,
         BlockBuilder(big)
             .U16(1)
             .U32(2)
             .Raw(full_description)
             .Text(std::string_view("ab\0cd", 5), 32)
             .Str(),
         124,
         {1, 2, full_description, "ab", 0, 0, "", ""}},
        {"CAN",
         19,
         BlockBuilder(big)
             .U32(0x18FEF100)
             .U32(3)
             .Text("EEC1", 36)
             .Text(std::string(36, 's'), 36)
             .Str(),
         86,
         {0, 0, "", "", 0x18FEF100, 3, "EEC1", std::string(36, 's')}},
        {"another type", 7, std::string(20, 'x'), 6, {}},
    };
    for (const auto& test : cases) {
      // The size word is 6 (header plus type word) plus the field bytes. For "another type" that
      // is 26, yet Read must answer and consume only 6.
      const std::string image =
          BlockBuilder(big)
              .Raw(std::string(kPrefix, 'p'))
              .Header3("CE", static_cast<uint16_t>(6 + test.fields.size()), {})
              .U16(test.type)
              .Raw(test.fields)
              .Str();
      std::stringbuf buffer(image, kInOut);
      SeekTo(buffer, kPrefix);
      Ce3Block ce;
      ce.ByteOrder(big ? 1 : 0);
      EXPECT_EQ(ce.Read(buffer), test.bytes) << test.name;
      EXPECT_EQ(StreamPosition(buffer),
                static_cast<int64_t>(kPrefix + test.bytes));
      EXPECT_EQ(ce.ExtensionType(), test.type);
      ExpectFields(ce, test.expected,
                   std::string(test.name) + (big ? " big" : " little"));
    }
  }
}

// Each size word is below what its type needs (DIM 124, CAN 86, the type word 6) or, at 400,
// beyond the 144-byte image. 130 zero bytes follow, so only the size check can make Read fail.
TEST(Ce3BlockTest, FieldsBeyondTheSizeWordFail) {
  struct Case {
    const char* name;
    uint16_t size;
    uint16_t type;
  };
  const Case cases[] = {
      {"DIM in a block of CAN size", 86, 2},
      {"CAN in a short block", 50, 19},
      {"type word outside", 5, 7},
      {"size past the end of the file", 400, 19},
  };
  for (const auto& test : cases) {
    const std::string image = BlockBuilder()
                                  .Raw(std::string(kPrefix, 'p'))
                                  .Header3("CE", test.size, {})
                                  .U16(test.type)
                                  .Zeros(130)
                                  .Str();
    std::stringbuf buffer(image, kInOut);
    SeekTo(buffer, kPrefix);
    Ce3Block ce;
    EXPECT_THROW(ce.Read(buffer), std::ios_base::failure) << test.name;
  }
}

// A block made in memory refuses to be written, and the stream stays as it was.
TEST(Ce3BlockTest, IsNeverWritten) {
  std::stringbuf buffer(std::string(kPrefix, 'p'), kInOut);
  Ce3Block created;
  EXPECT_THROW(created.Write(buffer), std::runtime_error);
  EXPECT_EQ(buffer.str(), std::string(kPrefix, 'p'));
}

}  // namespace
}  // namespace mdf::detail
