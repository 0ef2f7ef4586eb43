// Metadata properties read from and written to "e" and "tree" elements.
#include "mdf/metaproperty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "mdf/ixmlfile.h"
#include "support/work_meter.h"

namespace mdf {
namespace {

// Builds an XML file with the "Expat" parser. A parse error is only recorded as a test failure,
// printed with the text, so the caller still gets the object and carries on.
std::unique_ptr<IXmlFile> Parse(const std::string& text) {
  auto xml = CreateXmlFile("Expat");
  EXPECT_TRUE(xml->ParseString(text)) << text;
  return xml;
}

// Wraps the element in a root so it becomes the root's first child. If parsing gave no children, a
// default MetaProperty is returned, and the field checks that follow then fail on their own.
MetaProperty ReadFirst(const std::string& element) {
  auto xml = Parse("<root>" + element + "</root>");
  ChildList children;
  xml->GetChildList(children);
  MetaProperty property;
  if (!children.empty()) {
    ReadMetaProperty(*children.front(), property);
  }
  return property;
}

// Expects attribute names to match in any case (NAME, DESC). It also expects the name, the creator
// index and the element text to be trimmed of blanks, so "  42 " reads as "42". DataType maps the
// type text "integer" to the Integer kind.
TEST(MetaPropertyTest, ReadsAttributes) {
  const auto property = ReadFirst(
      "<e NAME=' serial number ' DESC='Serial' ci=' 7 ' type='integer' "
      "xml:lang='en' ro='on' unit='s' unit_ref='u1'>  42 </e>");
  EXPECT_EQ(property.name, "serial number");
  EXPECT_EQ(property.description, "Serial");
  EXPECT_EQ(property.creator_index, 7);
  EXPECT_EQ(property.type, "integer");
  EXPECT_EQ(property.DataType(), MetaPropertyType::Integer);
  EXPECT_EQ(property.language, "en");
  EXPECT_TRUE(property.read_only);
  EXPECT_EQ(property.unit, "s");
  EXPECT_EQ(property.unit_ref, "u1");
  EXPECT_EQ(property.Value(), "42");
  EXPECT_TRUE(property.children.empty());
}

// The ro attribute is expected true for on, 1, true, yes and Y in any case, and also after
// trimming (" t "). It is expected false for "10", "0", the negative words and empty text.
TEST(MetaPropertyTest, ReadOnlyAndCreatorIndexTexts) {
  const std::pair<const char*, bool> read_only[] = {
      {"on", true},     {"ON", true},   {"1", true},   {"true", true},
      {"yes", true},    {"Y", true},    {" t ", true}, {"0", false},
      {"false", false}, {"off", false}, {"no", false}, {"10", false},
      {"", false},
  };
  for (const auto& [text, expected] : read_only) {
    EXPECT_EQ(ReadFirst(std::string("<e ro='") + text + "'/>").read_only,
              expected)
        << text;
  }
  // A missing ro attribute reads as not read-only, the same as "".
  EXPECT_FALSE(ReadFirst("<e/>").read_only);

  // Creator index: a missing attribute gives -1, while empty or non-numeric text gives 0. Leading
  // digits count ("12x" gives 12), a minus sign is kept, and a number past the int32 range is
  // clamped to 2147483647.
  const std::pair<const char*, int32_t> creator[] = {
      {"<e/>", -1},
      {"<e ci='x'/>", 0},
      {"<e ci=' 7 '/>", 7},
      {"<e ci='12x'/>", 12},
      {"<e ci='-3'/>", -3},
      {"<e ci=''/>", 0},
      {"<e ci='99999999999'/>", 2147483647},
  };
  for (const auto& [element, expected] : creator) {
    EXPECT_EQ(ReadFirst(element).creator_index, expected) << element;
  }
}

// Value<bool> follows its own table, separate from the ro attribute's: "10", "Yes" and "t" are
// true, while "on", "" and "0" are false.
TEST(MetaPropertyTest, ValueAsTruthAndDataType) {
  const std::pair<const char*, bool> values[] = {{"10", true},  {"on", false},
                                                 {"Yes", true}, {"t", true},
                                                 {"", false},   {"0", false}};
  for (const auto& [text, expected] : values) {
    MetaProperty property;
    property.SetValue(text);
    EXPECT_EQ(property.Value<bool>(), expected) << text;
  }
  MetaProperty property;
  // A bool is stored as the text "true". A string is stored exactly as given, blanks included,
  // unlike the trimmed text read from an element.
  property.SetValue(true);
  EXPECT_EQ(property.Value(), "true");
  property.SetValue(std::string(" spaced "));
  EXPECT_EQ(property.Value(), " spaced ");

  // Type text is matched in any case ("DECIMAL"). Empty or unrecognised text falls back to String.
  const std::pair<const char*, MetaPropertyType> types[] = {
      {"", MetaPropertyType::String},
      {"string", MetaPropertyType::String},
      {"DECIMAL", MetaPropertyType::Decimal},
      {"float", MetaPropertyType::Float},
      {"datetime", MetaPropertyType::DateTime},
      {"time", MetaPropertyType::Time},
      {"unknown", MetaPropertyType::String},
  };
  for (const auto& [text, expected] : types) {
    property.type = text;
    EXPECT_EQ(property.DataType(), expected) << text;
  }
  // Setting the kind writes its canonical text, "dateTime" in mixed case. A value outside the
  // known kinds, 9 here, writes "string".
  property.DataType(MetaPropertyType::DateTime);
  EXPECT_EQ(property.type, "dateTime");
  property.DataType(static_cast<MetaPropertyType>(9));
  EXPECT_EQ(property.type, "string");
}

// Children come from both "e" and "tree" tags, under an "e" parent too, while other tags such as
// "x" are skipped. So outer holds two children: "a", and "inner" with its one child "b".
TEST(MetaPropertyTest, ReadsNestedChildrenOfAnyParentTag) {
  const auto property = ReadFirst(
      "<e name='outer'><e name='a'>1</e><x name='skipped'/>"
      "<tree name='inner'><e name='b'>2</e></tree></e>");
  ASSERT_EQ(property.children.size(), 2u);
  EXPECT_EQ(property.children[0].name, "a");
  EXPECT_EQ(property.children[0].value, "1");
  ASSERT_EQ(property.children[1].children.size(), 1u);
  EXPECT_EQ(property.children[1].children[0].value, "2");
}

// Nested trees with many leaves at the bottom: every level is read once,
// never copied again for each level above it, so depth adds little time.
// The figure is the CPU time of the thread, which other processes do not
// move: the best of three reads.
std::chrono::nanoseconds ReadTreeTime(int depth, int leaves) {
  // Opens `depth` trees and puts every leaf inside the innermost one. For example, depth 2 with 3
  // leaves gives tree, tree, then three e elements.
  std::string element;
  for (int level = 0; level < depth; ++level) {
    element += "<tree name='level'>";
  }
  for (int leaf = 0; leaf < leaves; ++leaf) {
    element += "<e name='leaf with a name longer than a short string'/>";
  }
  for (int level = 0; level < depth; ++level) {
    element += "</tree>";
  }
  const auto xml = Parse("<root>" + element + "</root>");
  ChildList children;
  xml->GetChildList(children);
  EXPECT_EQ(children.size(), 1u);
  // Starting at max means the first run always sets the figure. Taking the minimum over the runs
  // drops the runs slowed by other work.
  auto best = std::chrono::nanoseconds::max();
  for (int run = 0; run < 3 && !children.empty(); ++run) {
    const work_meter::CpuStopwatch cpu;
    MetaProperty property;
    ReadMetaProperty(*children.front(), property);
    best = std::min(best, cpu.Elapsed());

    // Walks depth-1 levels down through first children to the innermost tree. The check that it
    // holds all the leaves shows each timed read was complete.
    const MetaProperty* bottom = &property;
    for (int level = 1; level < depth && !bottom->children.empty(); ++level) {
      bottom = &bottom->children.front();
    }
    EXPECT_EQ(bottom->children.size(), static_cast<size_t>(leaves));
  }
  return best;
}

// The same 20000 leaves are read at depth 1 and at depth 250, so any difference in time comes from
// nesting alone.
TEST(MetaPropertyTest, ReadsDeepTreesWithoutCopyingPerLevel) {
  constexpr int kLeaves = 20000;
  const auto shallow = ReadTreeTime(1, kLeaves);
  const auto deep = ReadTreeTime(250, kLeaves);
  // Read in place, the deep tree costs about what the shallow one does (the
  // ratio stays below 2 in release and sanitizer builds, on a busy machine
  // too). A copy of the subtree per level, 250 copies of every leaf, makes
  // it some 25 to 45 times as much: a copy costs less than a read.
  EXPECT_LT(deep, shallow * 10)
      << "shallow " << shallow.count() << ", deep " << deep.count();
}

// Writes the property under the root of `start` and returns the indented text. In the expected
// strings, attributes come out single-quoted and in alphabetical order.
std::string WriteInto(const std::string& start, const MetaProperty& property) {
  auto xml = Parse(start);
  WriteMetaProperty(property, *xml->RootNode());
  return xml->WriteString(true);
}

// A property with only a name and a value writes only the name attribute. Empty fields and the
// default creator index are left out.
TEST(MetaPropertyTest, WritesElementsAndTrees) {
  MetaProperty plain;
  plain.name = "session";
  plain.value = "7";
  EXPECT_EQ(WriteInto("<cp/>", plain),
            "<cp>\n  <e name='session'>7</e>\n</cp>\n");

  MetaProperty full = plain;
  full.description = "d";
  // A creator index of 0 still appears as ci='0', so zero does not count as unset.
  full.creator_index = 0;
  full.type = "integer";
  full.language = "en";
  full.read_only = true;
  full.unit = "s";
  full.unit_ref = "r";
  EXPECT_EQ(
      WriteInto("<cp/>", full),
      "<cp>\n  <e ci='0' desc='d' name='session' ro='true' type='integer' "
      "unit='s' unit_ref='r' xml:lang='en'>7</e>\n</cp>\n");

  // A property with children is written as a tree carrying only desc and name. Its type and value
  // ("lost") are dropped.
  MetaProperty tree;
  tree.name = "device";
  tree.description = "dev";
  tree.type = "lost";
  tree.value = "lost";
  tree.AddTag(plain);
  const std::string written = WriteInto("<cp/>", tree);
  EXPECT_EQ(
      written,
      "<cp>\n  <tree desc='dev' name='device'>\n    <e name='session'>7</e>\n"
      "  </tree>\n</cp>\n");
  // Read back, a tree keeps only name, description, index and children.
  auto reread = Parse(written);
  ChildList children;
  reread->GetChildList(children);
  ASSERT_EQ(children.size(), 1u);
  MetaProperty back;
  ReadMetaProperty(*children[0], back);
  EXPECT_EQ(back.name, "device");
  EXPECT_EQ(back.type, "");
  EXPECT_EQ(back.value, "");
  ASSERT_EQ(back.children.size(), 1u);

  // A property with an empty name writes nothing, and the root stays "<cp/>".
  MetaProperty unnamed = tree;
  unnamed.name.clear();
  EXPECT_EQ(WriteInto("<cp/>", unnamed), "<cp/>\n");
}

// Reads the first child of a whole written document. It returns a default property when there is
// none.
MetaProperty ReadBack(const std::string& written) {
  auto xml = Parse(written);
  ChildList children;
  xml->GetChildList(children);
  MetaProperty property;
  if (!children.empty()) {
    ReadMetaProperty(*children.front(), property);
  }
  return property;
}

// Compares every field except name and children, since a found element may keep its own spelling
// of the name.
void ExpectSameFields(const MetaProperty& got, const MetaProperty& want) {
  EXPECT_EQ(got.description, want.description);
  EXPECT_EQ(got.creator_index, want.creator_index);
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.language, want.language);
  EXPECT_EQ(got.read_only, want.read_only);
  EXPECT_EQ(got.unit, want.unit);
  EXPECT_EQ(got.unit_ref, want.unit_ref);
  EXPECT_EQ(got.value, want.value);
}

// The existing element is found by name in any case ("Serial Number" finds "serial number"). Its
// text and desc are replaced, and unit is added.
TEST(MetaPropertyTest, WritingOverAnExistingElement) {
  MetaProperty property;
  property.name = "Serial Number";
  property.description = "new";
  property.unit = "none";
  property.value = "B2";
  // The element found keeps its name; its attributes follow the property.
  EXPECT_EQ(
      WriteInto("<cp><e name='serial number' desc='old'>A1</e></cp>", property),
      "<cp>\n  <e desc='new' name='serial number' unit='none'>B2</e>\n</cp>\n");

  // An "e" that gained children is added again as a "tree" beside it.
  MetaProperty grown;
  grown.name = "serial number";
  grown.AddTag(property);
  // The old "e" stays as it was, text A1 included, and the tree is appended after it.
  EXPECT_EQ(
      WriteInto("<cp><e name='serial number'>A1</e></cp>", grown),
      "<cp>\n  <e name='serial number'>A1</e>\n  <tree name='serial number'>\n"
      "    <e desc='new' name='Serial Number' unit='none'>B2</e>\n  "
      "</tree>\n</cp>\n");
}

// Each existing element is overwritten once by a bare property and once by a full one.
// ExpectSameFields then shows that attributes the property lacks are removed, even in upper case
// (CI, RO), and that the rest take the property's values.
TEST(MetaPropertyTest, WrittenOverAnyElementReadsBackAsWritten) {
  // Existing elements with every attribute, some in other case, and none.
  const std::string existing[] = {
      "<e name='p' desc='old' ci='3' type='float' xml:lang='de' ro='true' "
      "unit='V' unit_ref='u9'>1.5</e>",
      "<e NAME='P' DESC='old' CI='3' TYPE='float' RO='1' UNIT='V'>1.5</e>",
      "<e name='p'/>",
  };
  MetaProperty bare;
  bare.name = "p";
  bare.value = "2";
  MetaProperty full = bare;
  full.description = "d";
  full.creator_index = 0;
  full.type = "integer";
  full.language = "en";
  full.read_only = true;
  full.unit = "mV";
  full.unit_ref = "u1";
  for (const auto& element : existing) {
    // Pointers let one loop run both properties without copying them.
    for (const MetaProperty* property : {&bare, &full}) {
      const std::string written =
          WriteInto("<cp>" + element + "<e name='q' ro='1'/></cp>", *property);
      const MetaProperty back = ReadBack(written);
      SCOPED_TRACE(written);
      EXPECT_TRUE(back.name == "p" || back.name == "P") << back.name;
      ExpectSameFields(back, *property);
      // The neighbour is not touched.
      EXPECT_NE(written.find("<e name='q' ro='1'/>"), std::string::npos);
    }
  }

  // A tree: description and creator index follow the property; other
  // attributes of the found tree are not the tree form's and stay.
  MetaProperty tree;
  // The found tree loses desc and ci because this property has none, while unit, which the tree
  // form never writes, is left in place.
  tree.name = "t";
  tree.AddTag(bare);
  const std::string written =
      WriteInto("<cp><tree name='t' desc='old' ci='2' unit='V'/></cp>", tree);
  EXPECT_EQ(written,
            "<cp>\n  <tree name='t' unit='V'>\n    <e name='p'>2</e>\n"
            "  </tree>\n</cp>\n");
}

}  // namespace
}  // namespace mdf
