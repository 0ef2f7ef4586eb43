// MDF 4 source information blocks: reading the fields and the texts behind
// the links, the property rows, writing once, and the XML description.
#include "mdf4/si4block.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "block_builder.h"
#include "mdf/imetadata.h"
#include "mdf4/md4block.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

// An SI block at 64 with its fixed fields; texts are placed behind it.
BlockBuilder SiBlock(const std::vector<int64_t>& links, uint8_t type,
                     uint8_t bus, uint8_t flags) {
  BlockBuilder bytes;
  // The length field counts the 24-byte header, 8 bytes per link and the 8 data bytes (type, bus,
  // flags and five zero bytes); with three links this is 56, so a block placed at 64 ends at 120.
  bytes.Zeros(64)
      .Header4("##SI", 24 + 8 * links.size() + 8, links)
      .U8(type)
      .U8(bus)
      .U8(flags)
      .Zeros(5);
  return bytes;
}

// Reads a fresh block at `position` through an in/out string buffer; any exception from Read
// reaches the caller, which ReadError relies on.
std::unique_ptr<Si4Block> ReadAt(const std::string& bytes, int64_t position) {
  std::stringbuf buffer(bytes, kInOut);
  SeekTo(buffer, position);
  auto block = std::make_unique<Si4Block>();
  block->Read(buffer);
  return block;
}

// Always reads at 64, where SiBlock places the block, and turns a thrown std::exception into its
// message so that a table of damaged inputs can be checked in one loop.
std::string ReadError(const std::string& bytes) {
  try {
    ReadAt(bytes, 64);
  } catch (const std::exception& err) {
    return err.what();
  }
  return "ok";
}

TEST(Si4BlockTest, NewBlockDefaults) {
  const Si4Block block;
  const ISourceInformation& view = block;
  EXPECT_EQ(view.BlockType(), "SI");
  EXPECT_EQ(view.FilePosition(), 0);
  // A block made in memory reports version 420 with no file position, no texts and no metadata.
  EXPECT_EQ(block.Version(), 420);
  EXPECT_EQ(view.Type(), SourceType::Other);
  EXPECT_EQ(view.Bus(), BusType::None);
  EXPECT_EQ(view.Flags(), 0);
  EXPECT_EQ(view.Name(), "");
  EXPECT_EQ(view.Description(), "");
  EXPECT_EQ(view.MetaData(), nullptr);
}

TEST(Si4BlockTest, ReadsFieldsAndTexts) {
  // SI at 64 (56 bytes), name TX at 120, path TX at 152, comment MD at 192.
  const std::string md = "<SIcomment><TX> from the bus </TX></SIcomment>";
  // Type 2, bus 3 and flags 1 are expected below to read as Bus, LIN and Simulated; the three
  // links point at the TX and MD blocks placed after the 56-byte SI block.
  BlockBuilder bytes = SiBlock({120, 152, 192}, 2, 3, 1);
  bytes.TextBlock("##TX", "CAN1").PadTo(152).TextBlock("##TX", " /dev/can ");
  bytes.PadTo(192).TextBlock("##MD", md);

  const auto block = ReadAt(bytes.Str(), 64);
  const ISourceInformation& view = *block;
  EXPECT_EQ(view.FilePosition(), 64);
  EXPECT_EQ(block->BlockLength(), 56u);
  EXPECT_EQ(view.Name(), "CAN1");
  EXPECT_EQ(view.Path(), "/dev/can");
  EXPECT_EQ(view.Description(), "from the bus");
  EXPECT_EQ(view.Type(), SourceType::Bus);
  EXPECT_EQ(view.Bus(), BusType::Lin);
  EXPECT_EQ(view.Flags(), SiFlag::Simulated);
  ASSERT_NE(view.MetaData(), nullptr);
  EXPECT_EQ(view.MetaData()->XmlText(), md);

  std::vector<PropertyRow> rows;
  block->ListProperties(rows);
  // Base rows first, then the links, the information and the comment's rows.
  std::vector<PropertyRow> base;
  block->MdfBlock::ListProperties(base);
  // Guards the indexing below: the 11 expected rows must fit after the base rows, with at least
  // one row left over for the comment.
  ASSERT_GT(rows.size(), base.size() + 11);
  struct Row {
    std::string label;
    std::string value;
    std::string description;
    PropertyRowType type;
  };
  // Link rows show the link as hex (0x78 = 120, 0x98 = 152, 0xC0 = 192) and carry the linked text
  // as their description.
  const Row expected[] = {
      {"Links", "", "", PropertyRowType::HeaderRow},
      {"Name TX", "0x78", "CAN1", PropertyRowType::LinkRow},
      {"Path TX", "0x98", "/dev/can", PropertyRowType::LinkRow},
      {"Comment MD", "0xC0", "from the bus", PropertyRowType::LinkRow},
      {"", "", "", PropertyRowType::BlankRow},
      {"Information", "", "", PropertyRowType::HeaderRow},
      {"Name", "CAN1", "", PropertyRowType::ValueRow},
      {"Path", "/dev/can", "", PropertyRowType::ValueRow},
      {"Source Type", "Bus", "", PropertyRowType::ValueRow},
      {"Bus Type", "LIN", "", PropertyRowType::ValueRow},
      {"Flags", "Simulated", "", PropertyRowType::ValueRow},
  };
  for (size_t index = 0; index < std::size(expected); ++index) {
    const auto& row = rows[base.size() + index];
    EXPECT_EQ(row.label, expected[index].label) << index;
    EXPECT_EQ(row.value, expected[index].value) << index;
    EXPECT_EQ(row.description, expected[index].description) << index;
    EXPECT_EQ(row.type, expected[index].type) << index;
  }
  // The count check proves that the comment's rows come last and nothing else follows them.
  std::vector<PropertyRow> comment_rows;
  block->Md4Comment()->ListProperties(comment_rows);
  EXPECT_EQ(rows.size(),
            base.size() + std::size(expected) + comment_rows.size());
}

TEST(Si4BlockTest, TypeTextsAndMissingLinks) {
  struct Case {
    uint8_t type;
    uint8_t bus;
    uint8_t flags;
    const char* type_text;
    const char* bus_text;
    const char* flags_text;
  };
  // Source type 6 and 255, and bus type 9 and 255, read as "Unknown"; bus 0 gives an empty text;
  // the flags text is "Simulated" only when bit 0 is set, so flags 2 gives an empty text and 3
  // does not.
  const Case cases[] = {
      {0, 0, 0, "Other", "", ""},
      {1, 1, 2, "ECU", "Other", ""},
      {3, 2, 3, "I/O", "CAN", "Simulated"},
      {4, 4, 0, "Tool", "MOST", ""},
      {5, 5, 0, "User", "FlexRay", ""},
      {6, 6, 0, "Unknown", "K-Line", ""},
      {255, 7, 0, "Unknown", "Ethernet", ""},
      {0, 8, 0, "Other", "USB", ""},
      {0, 9, 0, "Other", "Unknown", ""},
      {0, 255, 0, "Other", "Unknown", ""},
  };
  // All links are zero, so no text or metadata block is read.
  for (const auto& test : cases) {
    const auto block =
        ReadAt(SiBlock({0, 0, 0}, test.type, test.bus, test.flags).Str(), 64);
    // Values are kept as they are, also those without a meaning.
    EXPECT_EQ(static_cast<int>(block->Type()), test.type);
    EXPECT_EQ(static_cast<int>(block->Bus()), test.bus);
    EXPECT_EQ(block->Flags(), test.flags);
    EXPECT_EQ(block->Name(), "");
    EXPECT_EQ(block->Path(), "");
    EXPECT_EQ(block->Description(), "");
    EXPECT_EQ(block->MetaData(), nullptr);

    std::vector<PropertyRow> rows;
    block->ListProperties(rows);
    std::map<std::string, std::string> values;
    for (const auto& row : rows) {
      // A later row with the same label overwrites an earlier one, and operator[] yields "" for an
      // absent label, so an expected empty text also passes when the row is missing.
      values[row.label] = row.value;
    }
    EXPECT_EQ(values["Source Type"], test.type_text) << int{test.type};
    EXPECT_EQ(values["Bus Type"], test.bus_text) << int{test.bus};
    EXPECT_EQ(values["Flags"], test.flags_text) << int{test.flags};
    // Zero links are still listed, shown as "0x0".
    EXPECT_EQ(values["Name TX"], "0x0");
    EXPECT_EQ(values["Path TX"], "0x0");
    EXPECT_EQ(values["Comment MD"], "0x0");
  }
}

TEST(Si4BlockTest, PlainTextCommentHasNoDescription) {
  // The comment link 120 points just past the 56-byte SI block at 64, where the plain TX block is
  // appended.
  BlockBuilder bytes = SiBlock({0, 0, 120}, 0, 0, 0);
  bytes.TextBlock("##TX", "plain comment");
  const auto block = ReadAt(bytes.Str(), 64);
  // A TX comment gives Comment() its text, but Description() reads only an XML comment, so it
  // stays empty.
  EXPECT_EQ(block->Comment(), "plain comment");
  EXPECT_EQ(block->Description(), "");

  // Setting a description turns the plain comment into the XML's "TX".
  block->Description("new");
  EXPECT_EQ(block->Description(), "new");
  EXPECT_EQ(block->MetaData()->StringProperty("TX"), "new");
}

TEST(Si4BlockTest, DescriptionLivesInTheXmlComment) {
  Si4Block block;
  block.Description("engine ECU");
  ASSERT_NE(block.MetaData(), nullptr);
  // Setting a description on a block without metadata creates an SIcomment XML holding it in a TX
  // element.
  EXPECT_EQ(block.MetaData()->XmlText(),
            "<SIcomment>\n  <TX>engine ECU</TX>\n</SIcomment>\n");
  EXPECT_EQ(block.Description(), "engine ECU");
  // CreateMetaData returns the existing metadata instead of replacing it.
  EXPECT_EQ(block.CreateMetaData(), block.MetaData());
}

TEST(Si4BlockTest, WritesTextsFirstThenTheBlockOnce) {
  // Five filler bytes put the write position off an 8-byte boundary, so the written TX block must
  // be padded to 8.
  std::stringbuf buffer(std::string(5, 'x'), kInOut);
  Si4Block block;
  block.Name("ECU1");
  block.Type(SourceType::Ecu);
  block.Bus(BusType::Can);
  block.Flags(0xFE);
  // Write returns the SI block's length, not the number of bytes written including the name's TX
  // block.
  EXPECT_EQ(block.Write(buffer), 56u);

  // The name's TX block at 8 (after padding), then the SI block at 40.
  BlockBuilder expected;
  expected.Raw("xxxxx").PadTo(8).TextBlock("##TX", "ECU1").PadTo(40);
  // Ecu and Can are stored as 1 and 2, and flags 0xFE keeps every bit, including the ones that
  // have no meaning; the unset path and comment are written as zero links.
  expected.Header4("##SI", 56, {8, 0, 0}).U8(1).U8(2).U8(0xFE).Zeros(5);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));
  EXPECT_EQ(block.FilePosition(), 40);

  // A block already in the file is not written again.
  block.Name("changed");
  EXPECT_EQ(block.Write(buffer), 56u);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));
}

TEST(Si4BlockTest, WriteThenReadGivesTheSameBlock) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Si4Block written;
  written.Name("LIN master");
  written.Path("bus/1");
  written.Description("the LIN bus");
  written.Type(SourceType::Bus);
  written.Bus(BusType::Lin);
  written.Flags(SiFlag::Simulated);
  written.Write(buffer);
  const std::string first = buffer.str();

  // The read position is the one the write recorded, which lies after the three text blocks
  // written before the SI block.
  const auto read = ReadAt(first, written.FilePosition());
  EXPECT_EQ(read->Name(), "LIN master");
  EXPECT_EQ(read->Path(), "bus/1");
  EXPECT_EQ(read->Description(), "the LIN bus");
  EXPECT_EQ(read->Type(), SourceType::Bus);
  EXPECT_EQ(read->Bus(), BusType::Lin);
  EXPECT_EQ(read->Flags(), SiFlag::Simulated);
  EXPECT_EQ(read->Links(), written.Links());

  // The read block writes nothing: the file stays byte for byte the same.
  std::stringbuf again(first, kInOut);
  // The read block already has a file position, so Write leaves the copy of the file untouched.
  EXPECT_EQ(read->Write(again), 56u);
  EXPECT_EQ(again.str(), first);
}

TEST(Si4BlockTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The SI block is at 64; a link to 64 leads back to it.
  const auto with_links = [](const std::vector<int64_t>& links) {
    return SiBlock(links, 0, 0, 0).Str();
  };
  // Cases in order: a CN identifier; a length of 50, below the 56 the fields need; a length of
  // 4096 in a file of 120 bytes; each link pointing back at the block itself at 64; a name link
  // far past the end of the file.
  const Case cases[] = {
      {"another block type",
       BlockBuilder().Zeros(64).Header4("##CN", 56, {0, 0, 0}).Zeros(8).Str()},
      {"too short for its fields",
       BlockBuilder().Zeros(64).Header4("##SI", 50, {0, 0, 0}).Zeros(8).Str()},
      {"longer than the file", BlockBuilder()
                                   .Zeros(64)
                                   .Header4("##SI", 4096, {0, 0, 0})
                                   .Zeros(8)
                                   .Str()},
      {"name links to the block itself", with_links({64, 0, 0})},
      {"path links to the block itself", with_links({0, 64, 0})},
      {"comment links to the block itself", with_links({0, 0, 64})},
      {"name link past the end", with_links({4096, 0, 0})},
  };
  for (const auto& test : cases) {
    // Only checks that some exception is thrown, not which message it carries.
    EXPECT_NE(ReadError(test.bytes), "ok") << test.name;
  }
}

}  // namespace
}  // namespace mdf::detail
