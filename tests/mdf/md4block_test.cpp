// MDF 4 metadata blocks: block type from the text, the "TX" preview, the TX
// setter, and the XML text as it round-trips through the writer.
#include "mdf4/md4block.h"

#include <gtest/gtest.h>

#include <sstream>

#include "block_builder.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;

namespace mdf::detail {
namespace {

// A parent whose block type the test sets. SetTxText builds a missing root from it, as "##CN"
// gives CNcomment. Read takes only an MDF 4 header.
class OwnerBlock : public MdfBlock {
 public:
  explicit OwnerBlock(const std::string& type) { block_type_ = type; }
  size_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

TEST(Md4BlockTest, ConstructorsChooseTheType) {
  // Empty text and text not starting with '<' (including leading space) give a text block.
  // BlockType omits the "##" prefix.
  EXPECT_EQ(Md4Block().StoredBlockType(), "##MD");
  EXPECT_EQ(Md4Block("<a/>").StoredBlockType(), "##MD");
  EXPECT_EQ(Md4Block(" <a/>").StoredBlockType(), "##TX");
  EXPECT_EQ(Md4Block("").StoredBlockType(), "##TX");
  EXPECT_EQ(Md4Block("plain").BlockType(), "TX");
}

TEST(Md4BlockTest, ShortText) {
  const std::string fifty(50, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The preview is the trimmed TX content, cut at 40 characters plus " ...". It is empty without a
  // TX element or when parsing fails, and plain text is simply trimmed.
  const Case cases[] = {
      {"no TX element", "<CNcomment><name>n</name></CNcomment>", ""},
      {"long TX element", "<CNcomment><TX>  " + fifty + " </TX></CNcomment>",
       std::string(40, 'x') + " ..."},
      {"prefixed TX element",
       "<ho:HDcomment xmlns:ho='x'><ho:TX>hi</ho:TX></ho:HDcomment>", "hi"},
      {"plain text", "   plain comment  ", "plain comment"},
      {"XML that does not parse", "<CNcomment><TX>x</CNcomment>", ""},
  };
  for (const auto& test : cases) {
    const Md4Block md(test.text);
    EXPECT_EQ(md.ShortText(), test.expected) << test.name;
  }
}

TEST(Md4BlockTest, InterfaceAndBlockShareOneAnswer) {
  auto md = std::make_unique<Md4Block>("<CNcomment/>");
  IMetaData* view = md.get();
  view->XmlText("<DGcomment/>");
  // Both accessors return a reference to the same string, so a setter called through either view
  // is seen by both.
  EXPECT_EQ(&view->XmlText(), &md->XmlText());
  EXPECT_EQ(md->Text(), "<DGcomment/>");
  EXPECT_EQ(view->BlockType(), "MD");
  // A block that was never read or written reports position 0.
  EXPECT_EQ(view->FilePosition(), 0);
  // Destroying through the interface destroys the whole block.
  std::unique_ptr<IMetaData> owned(md.release());
  owned.reset();
}

TEST(Md4BlockTest, SetTxText) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The output is in the writer's layout: two-space indent, a closing newline, and &, < and >
  // escaped. A new TX goes after existing children, and an existing prefixed TX keeps its prefix.
  // Plain or empty text becomes a root named after the parent's type.
  const Case cases[] = {
      {"root without TX", "<CGcomment><a>1</a></CGcomment>",
       "<CGcomment>\n  <a>1</a>\n  <TX>new &amp; "
       "&lt;text&gt;</TX>\n</CGcomment>\n"},
      {"existing prefixed TX", "<CGcomment><ho:TX>old</ho:TX></CGcomment>",
       "<CGcomment>\n  <ho:TX>new &amp; &lt;text&gt;</ho:TX>\n</CGcomment>\n"},
      {"plain text under a channel", "old plain",
       "<CNcomment>\n  <TX>new &amp; &lt;text&gt;</TX>\n</CNcomment>\n"},
      {"empty text under a channel", "",
       "<CNcomment>\n  <TX>new &amp; &lt;text&gt;</TX>\n</CNcomment>\n"},
  };
  for (const auto& test : cases) {
    OwnerBlock channel("##CN");
    Md4Block md(test.text);
    md.SetParent(&channel);
    md.SetTxText("new & <text>");
    EXPECT_EQ(md.XmlText(), test.expected) << test.name;
    EXPECT_EQ(md.StoredBlockType(), "##MD") << test.name;
    // Reading TX back gives the unescaped text.
    EXPECT_EQ(md.StringProperty("TX"), "new & <text>") << test.name;
  }
}

TEST(Md4BlockTest, SetTxTextNeverDestroysDamagedXml) {
  const std::string damaged = "<CNcomment><TX>keep</TX><broken></CNcomment>";
  Md4Block md(damaged);
  // XML that fails to parse is left exactly as it was.
  md.SetTxText("new");
  EXPECT_EQ(md.XmlText(), damaged);

  Md4Block orphan("plain");
  // Without a parent there is no root name, so the plain text is replaced as it stands.
  orphan.SetTxText("replaced");
  EXPECT_EQ(orphan.XmlText(), "replaced");

  // UTF-16 text (little-endian) whose element name U+00BA only the parser's
  // UTF-16 tables take: written as UTF-8 it would no longer parse, so the
  // writer refuses it and the text stays.
  std::string utf16;
  for (const char16_t c : std::u16string(u"<CNcomment><\u00BA/></CNcomment>")) {
    // Low byte then high byte of each code unit gives little-endian UTF-16.
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  Md4Block wide(utf16);
  wide.SetTxText("new");
  EXPECT_EQ(wide.XmlText(), utf16);
}

TEST(Md4BlockTest, ReadsAndWritesTheXmlInTheWritersLayout) {
  const std::string xml =
      "<HDcomment>\n"
      "  <TX>measurement</TX>\n"
      "  <common_properties>\n"
      "    <e name='serial number' type='string'>A1B2</e>\n"
      "    <tree name='device'>\n"
      "      <e name='session'>7</e>\n"
      "    </tree>\n"
      "  </common_properties>\n"
      "</HDcomment>\n";
  // Sixty-four zero bytes keep the MD block off position 0, and the read starts there.
  std::stringbuf buffer(BlockBuilder().Zeros(64).TextBlock("##MD", xml).Str(),
                        kInOut);
  SeekTo(buffer, 64);
  Md4Block md;
  md.Read(buffer);
  EXPECT_EQ(md.XmlText() + "\n", xml);  // read texts are trimmed
  // A setter that changes nothing writes the same text back.
  md.SetStringProperty("TX", "measurement");
  EXPECT_EQ(md.XmlText(), xml);
  // Writing back the properties just read also leaves the text unchanged.
  md.SetCommonProperties(md.CommonProperties());
  EXPECT_EQ(md.XmlText(), xml);
  EXPECT_EQ(md.ShortText(), "measurement");
}

}  // namespace
}  // namespace mdf::detail
