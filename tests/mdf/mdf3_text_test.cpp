// Texts of an MDF 3 file read through the public reader from a file laid out
// byte by byte: every text (header fields, comments, names, units,
// conversion texts and string samples) is handed out as UTF-8, valid UTF-8
// as stored and anything else taken as Latin-1; and the engineering text of
// a string channel with a one-to-one conversion is the whole text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf3/tx3block.h"
#include "mdf3_file_image.h"

namespace mdf {
namespace {

using test::BlockBuilder;
using test::mdf3_image::CcFields;
using test::mdf3_image::CgImage;
using test::mdf3_image::CnFields;
using test::mdf3_image::DgImage;
using test::mdf3_image::HdFields;
using test::mdf3_image::Id3Image;
using test::mdf3_image::Image3;

constexpr uint16_t kTextTable = 11;
constexpr uint16_t kOneToOne = 65535;
constexpr uint16_t kRecordSize = 13;  // a byte, then a 12-byte text

/// Two records: code 1 with a Latin-1 text, code 2 with the same text in
/// UTF-8.
std::string Records() {
  return std::string(
             "\x01"
             "caf\xE9 au lait",
             kRecordSize) +
         std::string(
             "\x02"
             "caf\xC3\xA9 au lai",
             kRecordSize);
}

std::string BuildFile(bool big) {
  const auto pos = [](int64_t position) {
    return static_cast<uint32_t>(position);
  };
  Image3 image(big);
  image.Raw(std::string(208, '\0'));  // the header, laid out last
  const int64_t comment = image.Text(
      "Gr\xFC\xDF"
      "e aus K\xF6ln");
  const int64_t group_comment = image.Text(
      "\xC3\x9C"
      "berblick");  // UTF-8

  CcFields table;
  table.unit =
      "\xB0"
      "C";
  table.type = kTextTable;
  table.count = 2;
  table.params = [](BlockBuilder& body) {
    body.U64(test::mdf3_image::Bits(1.0)).Text("gr\xFCn", 32);
    body.U64(test::mdf3_image::Bits(2.0)).Text("blau", 32);
  };
  const int64_t cc_code = image.Add(table.Build(big));
  CcFields one_to_one;
  one_to_one.type = kOneToOne;
  const int64_t cc_text = image.Add(one_to_one.Build(big));

  CnFields text;
  text.short_name =
      "Stra\xC3\x9F"
      "e";  // UTF-8 stays
  text.start_offset = 8;
  text.nof_bits = 96;
  text.signal_type = 7;
  text.links = {0, pos(cc_text), 0, 0, 0};
  const int64_t cn_text = image.Add(text.Build(big));
  CnFields code;
  code.short_name =
      "Dr\xFC"
      "ck";  // Latin-1
  code.description = "\xC4nderung";
  code.nof_bits = 8;
  code.links = {pos(cn_text), pos(cc_code), 0, 0, 0};
  const int64_t cn_code = image.Add(code.Build(big));

  const int64_t cg = image.Add(CgImage(
      big, {0, pos(cn_code), pos(group_comment)}, 0, 2, kRecordSize, 2));
  const int64_t dg = image.Next();
  image.Add(DgImage(big, {0, pos(cg), 0, pos(dg + 28)}, 1, 0));
  image.Raw(Records());

  HdFields header;
  header.links = {pos(dg), pos(comment), 0};
  header.nof_dg = 1;
  header.author = "M\xFCller";
  header.subject = "\xC3\xA9t\xC3\xA9";  // UTF-8 stays
  std::string bytes = image.Str();
  bytes.replace(0, 64, Id3Image(big).Str());
  bytes.replace(64, 208, header.Build(big).Str());
  return bytes;
}

TEST(Mdf3Text, EveryTextIsHandedOutAsUtf8) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big" : "little");
    MdfReader reader(
        std::make_shared<std::stringbuf>(BuildFile(big), test::kInOut));
    ASSERT_TRUE(reader.ReadEverythingButData());
    const IHeader* header = reader.GetHeader();
    EXPECT_EQ(header->Author(), "M\xC3\xBCller");
    EXPECT_EQ(header->Subject(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(header->Description(),
              "Gr\xC3\xBC\xC3\x9F"
              "e aus K\xC3\xB6ln");
    IDataGroup* data_group = reader.GetDataGroup(0);
    const IChannelGroup* group = data_group->ChannelGroups().at(0);
    EXPECT_EQ(group->Description(),
              "\xC3\x9C"
              "berblick");
    const auto channels = group->Channels();
    ASSERT_EQ(channels.size(), 2U);
    const IChannel& code = *channels[0];
    const IChannel& text = *channels[1];
    EXPECT_EQ(code.Name(),
              "Dr\xC3\xBC"
              "ck");
    EXPECT_EQ(code.Description(), "\xC3\x84nderung");
    EXPECT_EQ(code.Unit(),
              "\xC2\xB0"
              "C");
    EXPECT_EQ(text.Name(),
              "Stra\xC3\x9F"
              "e");

    auto code_values = MakeChannelObserver(*data_group, *group, code);
    auto text_values = MakeChannelObserver(*data_group, *group, text);
    ASSERT_TRUE(reader.ReadData(*data_group));
    std::vector<std::string> codes;
    std::vector<std::string> raw;
    std::vector<std::string> eng;
    for (uint64_t sample = 0; sample < 2; ++sample) {
      std::string value;
      EXPECT_TRUE(code_values->EngSampleValueText(sample, value, 0));
      codes.push_back(value);
      EXPECT_TRUE(text_values->SampleText(sample, value, 0));
      raw.push_back(value);
      EXPECT_TRUE(text_values->EngSampleValueText(sample, value, 0));
      eng.push_back(value);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"gr\xC3\xBCn", "blau"}));
    const std::vector<std::string> texts = {"caf\xC3\xA9 au lait",
                                            "caf\xC3\xA9 au lai"};
    EXPECT_EQ(raw, texts);
    // A one-to-one conversion hands on the whole text, blanks included.
    EXPECT_EQ(eng, texts);
  }
}

TEST(Mdf3Text, ValidUtf8IsKeptAndEverythingElseIsLatin1) {
  struct Case {
    std::string stored;
    std::string handed_out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},                      // é in UTF-8
      {"\xE9", "\xC3\xA9"},                          // é in Latin-1
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},              // € in UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // a four-byte character
      {"\xC3", "\xC3\x83"},                          // a cut sequence
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // an overlong form
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // > U+10FFFF
      {"a\xC3\xA9\xE9", "a\xC3\x83\xC2\xA9\xC3\xA9"},  // mixed: all Latin-1
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.stored);
    Image3 image(false);
    const int64_t tx = image.Text(test.stored);
    const auto block = image.Read<detail::Tx3Block>(tx);
    EXPECT_EQ(block->Text(), test.handed_out);
  }
}

}  // namespace
}  // namespace mdf
