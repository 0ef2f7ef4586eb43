// The rows in which a metadata block shows its XML: text blocks and
// unreadable XML as one comment row, the short comment of a plain document,
// and the "Meta Data" listing with its properties, constants, unit
// specification and alternative names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mdf4/md4block.h"
#include "record_image.h"

namespace mdf::detail {
namespace {

using test::LogLines;

/// Rows as "label|value|description|kind" with the kinds v, l, h and b.
std::vector<std::string> Rows(const std::vector<PropertyRow>& rows) {
  // Each row becomes one string so a whole listing compares as a vector. A row type not named in
  // the switch stays "v", so it reads as a value row.
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    const char* kind = "v";
    switch (row.type) {
      case PropertyRowType::LinkRow:
        kind = "l";
        break;
      case PropertyRowType::HeaderRow:
        kind = "h";
        break;
      case PropertyRowType::BlankRow:
        kind = "b";
        break;
      default:
        break;
    }
    // Empty fields stay in the string, so a header row with only a label reads "label|||h" and a
    // blank row reads "|||b".
    lines.push_back(row.label + "|" + row.value + "|" + row.description + "|" +
                    kind);
  }
  return lines;
}

std::vector<std::string> Listing(const Md4Block& block) {
  std::vector<PropertyRow> rows;
  // ListProperties appends to the vector it is given, as the last test shows. A fresh vector
  // therefore holds only this block's rows.
  block.ListProperties(rows);
  return Rows(rows);
}

/// An "##MD" block holding `xml`, whatever its first character.
std::unique_ptr<Md4Block> MdBlock(const std::string& xml) {
  // XmlText is set after construction so the text always counts as XML. The string constructor
  // would make a "##TX" block of text that does not start with '<'.
  auto block = std::make_unique<Md4Block>();
  block->XmlText(xml);
  return block;
}

/// The two rows that open a section.
std::vector<std::string> Section(const std::string& header) {
  // For example, Section("Units") gives "|||b" and then "Units|||h": a blank row, then a header
  // row whose label is the name.
  return {"|||b", header + "|||h"};
}

// Concatenates the parts in argument order, so expected listings are built from section starts and
// value rows.
std::vector<std::string> Join(
    std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(Md4BlockListing, CommentOnlyForms) {
  // Fifty characters are over the preview limit. The short form keeps the first 40 and appends "
  // ...", as the "only a TX element" case expects.
  const std::string long_text(50, 'x');
  struct Case {
    const char* name;
    bool text_block;  // a "##TX" block made from the text
    std::string text;
    std::vector<std::string> expected;
  };
  // A text block or a document whose only child is a non-blank TX gives one Comment row. Any other
  // single child, no child or a blank TX gives nothing. Once there are two children, the Meta Data
  // listing is used with the whole trimmed text, even when no child is known.
  const Case cases[] = {
      {"text block",
       true,
       "  plain <b>text</b>  ",
       {"Comment|plain <b>text</b>||v"}},
      {"empty text block", true, "", {"Comment|||v"}},
      {"only a TX element",
       false,
       "<CNcomment><TX> " + long_text + " </TX></CNcomment>",
       {"Comment|" + long_text.substr(0, 40) + " ...||v"}},
      {"a single other child",
       false,
       "<CNcomment><tool_id>x</tool_id></CNcomment>",
       {}},
      {"no child", false, "<CNcomment/>", {}},
      {"empty TX element", false, "<CNcomment><TX> </TX></CNcomment>", {}},
      {"TX and one more child: the whole text", false,
       "<HDcomment><TX> " + long_text + " </TX><other>o</other></HDcomment>",
       Join({Section("Meta Data"), {"Comment|" + long_text + "||v"}})},
      {"children none of which is known", false,
       "<HDcomment><a>1</a><b>2</b></HDcomment>", Section("Meta Data")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    LogLines log;
    // A text block comes from the string constructor, and the XML cases use MdBlock. Both branches
    // yield unique_ptr<Md4Block>, so the conditional has one type.
    const auto block = test.text_block ? std::make_unique<Md4Block>(test.text)
                                       : MdBlock(test.text);
    // ASSERT ends the case if the block type is wrong, since every expected listing depends on it.
    ASSERT_EQ(block->IsTxBlock(), test.text_block);
    EXPECT_EQ(Listing(*block), test.expected);
    // gtest evaluates the streamed message only on failure, which here means lines is non-empty.
    // So front() is never taken on an empty vector.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  }
}

TEST(Md4BlockListing, UnreadableXmlIsListedAsTextAndLogged) {
  // These are a mismatched close tag, blank text and an unclosed element; none of them parses.
  for (const std::string text : {"<a><b></a>", "  ", "<a>"}) {
    SCOPED_TRACE(text);
    LogLines log;
    const auto block = MdBlock(text);
    // The blank text is listed trimmed to an empty value, and the other two keep their text
    // unchanged.
    const std::string trimmed = text == "  " ? "" : text;
    EXPECT_EQ(Listing(*block),
              std::vector<std::string>{"Comment|" + trimmed + "||v"});
    // Every parse failure must leave at least one log line.
    EXPECT_FALSE(log.lines.empty());
  }
}

TEST(Md4BlockListing, SingleValuedElementsInFixedOrder) {
  // Document order differs from listing order; a blank element, a second
  // element of a kind and an unknown element give no row; the tag rule
  // ignores case and a namespace prefix.
  const auto block = MdBlock(
      "<FHcomment xmlns:ho='http://www.asam.net/xml'>"
      "<protocol>CAN</protocol><bus>B1</bus><path>/a</path>"
      "<timeout>5</timeout><formula>x*2</formula>"
      "<post_trigger_interval>3</post_trigger_interval>"
      "<pre_trigger_interval>2</pre_trigger_interval>"
      "<ho:user_name>me</ho:user_name><tool_version>1.0</tool_version>"
      "<TOOL_VENDOR>V</TOOL_VENDOR><tool_id> \t </tool_id>"
      "<time_source>GPS</time_source><TX>comment</TX>"
      "<bus>second</bus><unknown>u</unknown>"
      "</FHcomment>");
  // Rows follow the listing's fixed order, not the document's. The blank tool_id (whitespace only
  // after trimming), the second bus and the unknown element give no row. TOOL_VENDOR and
  // ho:user_name still match.
  EXPECT_EQ(Listing(*block),
            Join({Section("Meta Data"),
                  {"Comment|comment||v", "Time Source|GPS||v",
                   "Tool Vendor|V||v", "Tool Version|1.0||v", "User Name|me||v",
                   "Pre-Trigger Interval|2||v", "Post-Trigger Interval|3||v",
                   "Formula|x*2||v", "Timeout|5||v", "Path|/a||v", "Bus|B1||v",
                   "Protocol|CAN||v"}}));
}

TEST(Md4BlockListing, PropertiesListElementsBeforeGroupsAtEveryLevel) {
  // A unit is shown in brackets after the name. The speed element has both unit and unit_ref and
  // shows km/h; ref has only unit_ref and shows u1. desc fills the description column, and the
  // value " 50 " is trimmed.
  const auto block = MdBlock(
      "<HDcomment><TX>t</TX><common_properties>"
      "<tree name='A'><tree name='A1'><e name='deep'>d</e></tree>"
      "<e name='a'>1</e></tree>"
      "<e name='speed' unit='km/h' unit_ref='u0' desc='vehicle speed' "
      "type='integer' ro='true'> 50 </e>"
      "<tree name='empty'/>"
      "<e name='ref' unit_ref='u1'>r</e>"
      "<other name='skipped'>s</other>"
      "<tree name='B'><e name='b'>2</e></tree>"
      "<e unit='V'>no name</e><e name='plain'/>"
      "</common_properties></HDcomment>");
  // Elements come before tree groups at each level, so tree A lists element a before its nested
  // tree A1. The empty tree opens no section and the other tag is skipped. The nameless element
  // gives the label " [V]".
  EXPECT_EQ(Listing(*block),
            Join({Section("Meta Data"),
                  {"Comment|t||v"},
                  Section("Properties"),
                  {"speed [km/h]|50|vehicle speed|v", "ref [u1]|r||v",
                   " [V]|no name||v", "plain|||v"},
                  Section("A"),
                  {"a|1||v"},
                  Section("A1"),
                  {"deep|d||v"},
                  Section("B"),
                  {"b|2||v"}}));
}

TEST(Md4BlockListing, SectionsNeedChildren) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> rows;  // after the "Meta Data" section start
  };
  // Properties with only unknown children still open the section, but an empty element opens
  // nothing. Only the first constants element is listed, and a nameless child gets an empty label.
  // Unit and names sections without children add no rows.
  const Case cases[] = {
      {"properties of other tags only",
       "<common_properties><x/></common_properties>", Section("Properties")},
      {"empty properties", "<common_properties/>", {}},
      {"empty constants", "<constants> </constants>", {}},
      {"only the first constants element",
       "<constants><const name='pi'> 3.14 </const><c>nameless</c></constants>"
       "<constants><const name='e'>2.7</const></constants>",
       Join({Section("Constants"), {"pi|3.14||v", "|nameless||v"}})},
      {"empty unit sections",
       "<UNIT-SPEC><PHYSICAL-DIMENSIONS/><UNITGROUPS/><UNITS/></UNIT-SPEC>",
       {}},
      {"empty names", "<names/>", {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each body follows a TX, so the Meta Data start and its Comment row come before the rows
    // under test.
    const auto block =
        MdBlock("<CNcomment><TX>t</TX>" + test.body + "</CNcomment>");
    EXPECT_EQ(Listing(*block),
              Join({Section("Meta Data"), {"Comment|t||v"}, test.rows}));
  }
}

TEST(Md4BlockListing, UnitSpecification) {
  // Tags match under a namespace prefix and, for unitgroups, in lower case. The unknown OTHER
  // section is skipped, and each UNITS element opens its own Units section.
  const auto block = MdBlock(
      "<CCcomment><TX>t</TX><ho:UNIT-SPEC xmlns:ho='x'>"
      "<ho:PHYSICAL-DIMENSIONS>"
      "<ho:PHYSICAL-DIMENSION ID='len'><ho:SHORT-NAME>old</ho:SHORT-NAME>"
      "<ho:SHORT-NAME>length</ho:SHORT-NAME>"
      "<ho:DESC xml:lang='en'>first</ho:DESC><ho:DESC xml:lang='de'>second"
      "</ho:DESC><ho:LENGTH-EXP>1</ho:LENGTH-EXP></ho:PHYSICAL-DIMENSION>"
      "<ho:PHYSICAL-DIMENSION ID='nameless'><ho:DESC>alone</ho:DESC>"
      "</ho:PHYSICAL-DIMENSION>"
      "</ho:PHYSICAL-DIMENSIONS>"
      "<ho:unitgroups><ho:UNITGROUP><ho:SHORT-NAME>metric</ho:SHORT-NAME>"
      "<ho:UNIT-REFS><ho:UNIT-REF ID-REF='m'/><ho:any ID-REF='km'/>"
      "</ho:UNIT-REFS><ho:UNIT-REFS><ho:UNIT-REF ID-REF='cm'/></ho:UNIT-REFS>"
      "</ho:UNITGROUP></ho:unitgroups>"
      "<ho:OTHER><ho:x/></ho:OTHER>"
      "<ho:UNITS><ho:UNIT ID='m'><ho:SHORT-NAME>m</ho:SHORT-NAME>"
      "<ho:DISPLAY-NAME>metre</ho:DISPLAY-NAME>"
      "<ho:PHYSICAL-DIMENSION-REF ID-REF='len'/>"
      "<ho:DESC xml:lang='en'>SI</ho:DESC></ho:UNIT>"
      "<ho:UNIT><ho:SHORT-NAME>bare</ho:SHORT-NAME></ho:UNIT>"
      "<ho:UNIT/></ho:UNITS>"
      "<ho:UNITS><ho:UNIT><ho:SHORT-NAME>again</ho:SHORT-NAME></ho:UNIT>"
      "</ho:UNITS>"
      "</ho:UNIT-SPEC></CCcomment>");
  // A dimension's label is its last SHORT-NAME and its value is the ID. The description joins each
  // DESC as lang:text with ", ", or the bare text when there is no lang. A group gathers the
  // ID-REF of each child of every UNIT-REFS whatever its tag. A unit's description always starts
  // "Ref: ".
  EXPECT_EQ(Listing(*block),
            Join({Section("Meta Data"),
                  {"Comment|t||v"},
                  Section("Physical Dimensions"),
                  {"length|len|en:first, de:second|v", "|nameless|alone|v"},
                  Section("Unit Groups"),
                  {"Unit Group|metric|m, km, cm|v"},
                  Section("Units"),
                  {"m|metre|Ref: len, en:SI|v", "bare||Ref: |v", "||Ref: |v"},
                  Section("Units"),
                  {"again||Ref: |v"}}));
}

TEST(Md4BlockListing, AlternativeNames) {
  // Each name starts an entry, and the display, vendor and description elements after it fill that
  // entry. A display before the first name is dropped. An empty name loses its entry along with
  // the display after it, and the uppercase NAME gives no row.
  const auto block = MdBlock(
      "<CNcomment><TX>t</TX><names>"
      "<display>dropped</display>"
      "<name>a</name><display>A</display><vendor>V</vendor>"
      "<description>d</description>"
      "<NAME>ignored</NAME>"
      "<name>b</name><description>e</description>"
      "<name></name><display>lost</display>"
      "<name>c</name><vendor>W</vendor>"
      "</names></CNcomment>");
  // The description column is vendor:description, only the description when there is no vendor, or
  // "vendor:" when there is no description.
  EXPECT_EQ(Listing(*block), Join({Section("Meta Data"),
                                   {"Comment|t||v"},
                                   Section("Alternative Names"),
                                   {"a|A|V:d|v", "b||e|v", "c||W:|v"}}));
}

TEST(Md4BlockListing, AppendsToTheCallersRowsAndReadsOnly) {
  const std::string xml =
      "<HDcomment><TX>t</TX><constants><c name='k'>1</c></constants>"
      "</HDcomment>";
  const auto block = MdBlock(xml);
  std::vector<PropertyRow> rows;
  // This adds a value row with an empty description; it must survive both listings below.
  AppendPropertyRow(rows, "before", "x");
  block->ListProperties(rows);
  block->ListProperties(rows);
  const std::vector<std::string> once = Join({Section("Meta Data"),
                                              {"Comment|t||v"},
                                              Section("Constants"),
                                              {"k|1||v"}});
  // Each call appends one complete listing after the caller's row.
  EXPECT_EQ(Rows(rows), Join({{"before|x||v"}, once, once}));
  // Listing must neither rewrite the XML nor change the stored block type.
  EXPECT_EQ(block->XmlText(), xml);
  EXPECT_EQ(block->StoredBlockType(), "##MD");
}

}  // namespace
}  // namespace mdf::detail
