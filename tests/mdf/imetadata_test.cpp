// Property operations of the metadata interface, on the XML text of an MD
// block: single elements, "common_properties", and damaged or hostile texts.
#include "mdf/imetadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "mdf4/md4block.h"
#include "mdf/mdflogstream.h"
#include "support/work_meter.h"

namespace mdf {
namespace {

using detail::Md4Block;

struct LogCount {
  LogCount() {
    SetLogHook1([this](const MdfLocation&, MdfLogSeverity, const std::string&) {
      ++count;
    });
  }
  ~LogCount() { SetLogHook1({}); }
  int count = 0;
};

const std::string kHeaderComment =
    "<HDcomment xmlns:ho='http://www.asam.net/xml'>\n"
    "  <TX> Logger file </TX>\n"
    "  <ho:tool_id>  CE  </ho:tool_id>\n"
    "  <common_properties>\n"
    "    <e name='Serial Number' type='string'>0123ABCD</e>\n"
    "    <e name='device'>shadowed</e>\n"
    "    <tree name='device' desc='Device'>\n"
    "      <e name='serial number'>A1</e>\n"
    "      <tree name='storage'>\n"
    "        <e name='session' type='integer'>12</e>\n"
    "        <e name='split'>3</e>\n"
    "      </tree>\n"
    "    </tree>\n"
    "    <other name='ignored'/>\n"
    "  </common_properties>\n"
    "</HDcomment>\n";

TEST(IMetaDataTest, ReadsCommonPropertiesWithNestedTrees) {
  const Md4Block md(kHeaderComment);
  const auto list = md.CommonProperties();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Serial Number");
  EXPECT_EQ(list[0].Value(), "0123ABCD");
  EXPECT_EQ(list[1].Value(), "shadowed");
  const auto& device = list[2];
  EXPECT_EQ(device.description, "Device");
  ASSERT_EQ(device.children.size(), 2u);
  EXPECT_EQ(device.children[0].name, "serial number");
  EXPECT_EQ(device.children[0].Value(), "A1");
  const auto& storage = device.children[1];
  ASSERT_EQ(storage.children.size(), 2u);
  EXPECT_EQ(storage.children[0].name, "session");
  EXPECT_EQ(storage.children[0].Value(), "12");
  EXPECT_EQ(storage.children[1].Value(), "3");

  // The tree wins over an earlier "e" of the same name; nothing inside a
  // tree is found by name.
  EXPECT_EQ(md.CommonProperty("DEVICE").children.size(), 2u);
  EXPECT_EQ(md.CommonProperty("session").name, "");
  EXPECT_EQ(md.StringProperty("tool_id"), "CE");
  EXPECT_EQ(md.StringProperty("TX"), "Logger file");
  EXPECT_EQ(md.StringProperty("missing"), "");
}

TEST(IMetaDataTest, WritesAndReadsBackCommonProperties) {
  Md4Block md("<HDcomment/>");
  MetaProperty session;
  session.name = "session";
  session.value = "12";
  session.type = "integer";
  MetaProperty storage;
  storage.name = "storage";
  storage.AddTag(session);
  MetaProperty device;
  device.name = "device";
  device.creator_index = 1;
  device.AddTag(storage);
  MetaProperty serial;
  serial.name = "serial number";
  serial.value = "a<b & 'c'";
  md.SetCommonProperties({serial, device});
  EXPECT_EQ(md.XmlText(),
            "<HDcomment>\n"
            "  <common_properties>\n"
            "    <e name='serial number'>a&lt;b &amp; &apos;c&apos;</e>\n"
            "    <tree ci='1' name='device'>\n"
            "      <tree name='storage'>\n"
            "        <e name='session' type='integer'>12</e>\n"
            "      </tree>\n"
            "    </tree>\n"
            "  </common_properties>\n"
            "</HDcomment>\n");
  const auto list = md.CommonProperties();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Value(), "a<b & 'c'");
  EXPECT_EQ(list[1].creator_index, 1);
  EXPECT_EQ(list[1].children[0].children[0].type, "integer");

  MetaProperty split;
  split.name = "split";
  split.value = "3";
  md.SetCommonProperty(split);
  EXPECT_EQ(md.CommonProperties().size(), 3u);
  EXPECT_EQ(md.CommonProperty("split").Value(), "3");
}

TEST(IMetaDataTest, StringAndFloatProperties) {
  Md4Block md("<CNcomment><TX>hello</TX><common_properties/></CNcomment>");
  md.SetStringProperty("unit", " V ");
  EXPECT_EQ(md.StringProperty("unit"), "V");
  md.SetStringProperty("bad", "abc");
  md.SetStringProperty("volt", "12.5 V");
  EXPECT_EQ(md.FloatProperty("bad"), 0.0);
  EXPECT_EQ(md.FloatProperty("volt"), 12.5);
  EXPECT_EQ(md.FloatProperty("missing"), 0.0);

  const auto properties = md.Properties();
  ASSERT_GE(properties.size(), 2u);
  EXPECT_EQ(properties[0].name, "TX");
  EXPECT_EQ(properties[0].Value(), "hello");
  EXPECT_EQ(properties[1].name, "common_properties");
  EXPECT_EQ(properties[1].Value(), "");
}

TEST(IMetaDataTest, FloatPropertiesReadBackExactly) {
  // The short form where it already reads back, else the shortest text
  // that does.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {2.0, "2"},
      {0.5, "0.5"},
      {1e20, "1e+20"},
      {0.00001, "1e-05"},
      {-0.0, "-0"},
      {1234567.0, "1234567"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {-2.5e-300, "-2.5e-300"},
      {6.02214076e23, "6.02214076e+23"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
  };
  Md4Block md("<CNcomment/>");
  for (const auto& [value, text] : cases) {
    md.SetFloatProperty("f", value);
    EXPECT_EQ(md.StringProperty("f"), text);
    const double back = md.FloatProperty("f");
    EXPECT_EQ(back, value) << text;
    EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
  }
}

TEST(IMetaDataTest, InitMd) {
  Md4Block empty("");
  empty.InitMd("HDcomment");
  EXPECT_EQ(empty.XmlText(), "<HDcomment>\n  <TX/>\n</HDcomment>\n");

  Md4Block renamed("<CNcomment><TX>keep</TX><name>n</name></CNcomment>");
  renamed.InitMd("HDcomment");
  renamed.InitMd("HDcomment");
  EXPECT_EQ(renamed.XmlText(),
            "<HDcomment>\n  <TX>keep</TX>\n  <name>n</name>\n</HDcomment>\n");

  Md4Block plain("a plain comment");
  plain.InitMd("HDcomment");
  EXPECT_EQ(plain.StringProperty("TX"), "a plain comment");
}

TEST(IMetaDataTest, SettersNeverReplaceTextsThatDoNotParse) {
  const std::string damaged = "<HDcomment><TX>important</TX><open></HDcomment>";
  const std::string texts[] = {damaged, "", "plain words"};
  for (const auto& text : texts) {
    Md4Block md(text);
    MetaProperty property;
    property.name = "x";
    property.value = "1";
    md.SetStringProperty("TX", "new");
    md.SetFloatProperty("f", 1.0);
    md.SetCommonProperty(property);
    md.SetCommonProperties({property});
    EXPECT_EQ(md.XmlText(), text);
  }
  Md4Block md(damaged);
  md.InitMd("HDcomment");
  EXPECT_EQ(md.XmlText(), damaged);
}

TEST(IMetaDataTest, TextsThatDoNotParseGiveTheDefaults) {
  // Nothing of a damaged text is read, not even what came before the fault.
  const Md4Block md(
      "<HDcomment><TX>part</TX><e>1.5</e><common_properties>"
      "<e name='x'>1</e></common_properties><open></HDcomment>");
  EXPECT_EQ(md.StringProperty("TX"), "");
  EXPECT_EQ(md.FloatProperty("e"), 0.0);
  EXPECT_TRUE(md.Properties().empty());
  EXPECT_TRUE(md.CommonProperties().empty());
  EXPECT_EQ(md.CommonProperty("x").name, "");
}

// The text in UTF-16 (little-endian, no byte order mark).
std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

TEST(IMetaDataTest, SettersKeepTextsTheWriterRefuses) {
  // From UTF-16 the parser takes U+00BA in a name, which written as UTF-8
  // would no longer parse: the writer refuses the document, and the text
  // stays as it is.
  const std::string text =
      Utf16(u"<CNcomment><\u00BA/><TX>old</TX></CNcomment>");
  Md4Block md(text);
  ASSERT_EQ(md.StringProperty("TX"), "old");
  MetaProperty property;
  property.name = "x";
  LogCount log;
  md.SetStringProperty("TX", "new");
  md.SetFloatProperty("f", 1.0);
  md.SetCommonProperty(property);
  md.InitMd("CNcomment");
  EXPECT_EQ(md.XmlText(), text);
  EXPECT_EQ(log.count, 4);
  EXPECT_EQ(md.StringProperty("TX"), "old");
}

TEST(IMetaDataTest, TagsThatAreNotXmlNamesAreRefused) {
  // Tags are written as they are; one that is not an XML name would leave a
  // text that no longer parses, and with it every later setter refused.
  const std::string text = "<CNcomment>\n  <TX>keep</TX>\n</CNcomment>\n";
  for (const std::string tag : {"two words", "", "1st", "a<b", "x&y", "-x",
                                "\xC2\xBA", "a\xE9", "\xF0\x9F\x98\x80"}) {
    Md4Block md(text);
    LogCount log;
    md.SetStringProperty(tag, "v");
    md.SetFloatProperty(tag, 1.0);
    EXPECT_EQ(md.XmlText(), text) << tag;
    EXPECT_EQ(log.count, 2) << tag;
    md.InitMd(tag);
    EXPECT_EQ(md.XmlText(), text) << tag;
  }
  Md4Block md(text);
  md.SetStringProperty("ho:tool_id", "CE");
  md.SetStringProperty("_a.b-c9", "x");
  md.SetStringProperty("n\xC3\xA4me", "y");
  EXPECT_EQ(md.StringProperty("tool_id"), "CE");
  EXPECT_EQ(md.StringProperty("_a.b-c9"), "x");
  EXPECT_EQ(md.StringProperty("n\xC3\xA4me"), "y");
}

TEST(IMetaDataTest, EmptyTextGivesDefaultsAndOneLogLinePerCall) {
  LogCount log;
  const Md4Block md("");
  EXPECT_EQ(md.StringProperty("TX"), "");
  EXPECT_EQ(md.FloatProperty("x"), 0.0);
  EXPECT_TRUE(md.Properties().empty());
  EXPECT_TRUE(md.CommonProperties().empty());
  EXPECT_EQ(md.CommonProperty("x").name, "");
  EXPECT_EQ(log.count, 5);
}

TEST(IMetaDataTest, ControlCharactersStillParseBack) {
  Md4Block md("<CNcomment/>");
  md.SetStringProperty("TX", std::string("tab\tline\nbell\x07 cr\r end"));
  const std::string read = md.StringProperty("TX");
  EXPECT_NE(read.find("tab\tline\nbell"), std::string::npos) << md.XmlText();
  EXPECT_NE(read.find(" end"), std::string::npos);
}

TEST(IMetaDataTest, EntityExpansionBombFailsFast) {
  std::string bomb =
      "<?xml version='1.0'?>\n<!DOCTYPE HDcomment [\n <!ENTITY a0 "
      "'lollollollol'>\n";
  for (int level = 1; level <= 10; ++level) {
    bomb += " <!ENTITY a" + std::to_string(level) + " '";
    for (int copy = 0; copy < 10; ++copy) {
      bomb += "&a" + std::to_string(level - 1) + ";";
    }
    bomb += "'>\n";
  }
  bomb += "]>\n<HDcomment><TX>&a10;</TX></HDcomment>";
  // Expanded in full the text would be 1.2e11 bytes, for each of the two
  // parses below; refused, both take 0.3 s (0.6 s under the sanitizers).
  // Should the protection be gone, the watchdog ends the program at its
  // limit, a few hundred MB in, instead of filling the memory for minutes.
  const work_meter::CpuWatchdog watchdog(std::chrono::seconds(6),
                                         "the entity expansion");
  LogCount log;
  Md4Block md(bomb);
  // Expat stops the expansion once it amplifies the input too much.
  EXPECT_LT(md.StringProperty("TX").size(), size_t{64} << 20);
  md.SetStringProperty("TX", "x");
  EXPECT_EQ(md.XmlText(), bomb);
  EXPECT_GE(log.count, 1);
}

}  // namespace
}  // namespace mdf
