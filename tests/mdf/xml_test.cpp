// Tests of the XML document and element model, its writer and the expat
// reader.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <expat.h>

#include "mdf/ixmlfile.h"
#include "mdf/ixmlnode.h"
#include "mdf/mdflogstream.h"
#include "support/work_meter.h"

using namespace mdf;

namespace {

// Creates an expat-backed document and parses the text. The document is returned even when parsing
// fails, so tests can check what a failure leaves behind, and the result is stored through ok only
// when a pointer is given.
std::unique_ptr<IXmlFile> Parsed(const std::string& text, bool* ok = nullptr) {
  auto file = CreateXmlFile("Expat");
  const bool parsed = file->ParseString(text);
  if (ok != nullptr) {
    *ok = parsed;
  }
  return file;
}

// Binary mode and the stream iterators deliver every byte unchanged, so byte-order marks and line
// ends compare exactly.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects the library's log messages while it lives.
class LogCapture {
 public:
  struct Message {
    std::string function;
    std::string text;
  };
  // The hook stores the function and text of each message and checks that every message is logged
  // as an error.
  LogCapture() {
    SetLogHook1([this](const MdfLocation& location, MdfLogSeverity severity,
                       const std::string& text) {
      EXPECT_EQ(severity, MdfLogSeverity::kError);
      messages.push_back({location.function, text});
    });
  }
  // The hook must be removed here because the installed lambda holds this pointer. Copies are
  // deleted for the same reason, since a copy would not own the hook.
  ~LogCapture() { SetLogHook1({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Message> messages;
};

class XmlFiles : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name so that concurrent runs and separate
  // tests never share files, and TearDown removes it with everything inside.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("xml_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

}  // namespace

// WriteString(false) includes the declaration and WriteString(true) leaves it out; a document
// without a root has nothing else to write.
TEST(XmlWriter, DeclarationAndEmptyDocument) {
  auto file = CreateXmlFile("FileWriter");
  EXPECT_EQ(file->WriteString(false),
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n");
  EXPECT_EQ(file->WriteString(true), "");

  // Standalone(false) drops the standalone attribute, and a style sheet adds its processing
  // instruction after the declaration.
  file->Standalone(false);
  file->StyleSheet("style/a.xsl");
  EXPECT_EQ(file->WriteString(false),
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<?xml-stylesheet type='text/xsl' href='style/a.xsl'?>\n");
}

TEST(XmlWriter, ElementLayout) {
  auto file = CreateXmlFile("FileWriter");
  IXmlNode* root = file->RootName("Root");
  // An element with neither value nor children is written self-closed, and one with only a value
  // is written on a single line.
  EXPECT_EQ(file->WriteString(true), "<Root/>\n");

  root->SetValue("x");
  EXPECT_EQ(file->WriteString(true), "<Root>x</Root>\n");

  // With children the element's own value is not written.
  root->AddNode("TX")->SetValue("a<b");
  IXmlNode* tree = root->AddNode("tree");
  tree->SetAttribute("name", "n");
  tree->AddNode("e");
  // Children go on their own lines, indented two spaces per level, and their values are escaped,
  // while the root's own value "x" is no longer written.
  EXPECT_EQ(file->WriteString(true),
            "<Root>\n"
            "  <TX>a&lt;b</TX>\n"
            "  <tree name='n'>\n"
            "    <e/>\n"
            "  </tree>\n"
            "</Root>\n");
}

// Text keeps tab and line feed as they are but writes carriage return as a character reference,
// while attributes encode all three, since a parser normalises raw ones to spaces. Control bytes
// below 0x20 and each byte of an invalid UTF-8 sequence become U+FFFD, so the 3-byte surrogate
// gives three replacements, while DEL and valid multi-byte characters pass through.
TEST(XmlWriter, EscapesValuesButNotNames) {
  struct Case {
    std::string input;
    std::string value;
    std::string attribute;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;", "a&lt;b &amp; &apos;c&apos;"},
      {"\"x>y\"", "&quot;x&gt;y&quot;", "&quot;x&gt;y&quot;"},
      {"l1\nl2\tend\r", "l1\nl2\tend&#13;", "l1&#10;l2&#9;end&#13;"},
      {"a\x01"
       "b\x1f",
       "a" + fffd + "b" + fffd, "a" + fffd + "b" + fffd},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7f",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7f",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7f"},
      // Latin-1 byte, truncated sequence, overlong form, surrogate,
      // non-character U+FFFE.
      {"\xE9", fffd, fffd},
      {"a\xC3", "a" + fffd, "a" + fffd},
      {"\xC0\xAF", fffd + fffd, fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd, fffd + fffd + fffd},
      {"\xEF\xBF\xBE", fffd + fffd + fffd, fffd + fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeXmlText(c.input), c.value) << c.input;
    EXPECT_EQ(EscapeXmlAttribute(c.input), c.attribute) << c.input;
  }
}

// Whether expat reads "<name/>" as one element of exactly that name: the
// judge of what the writer may put out as a name.
bool ExpatTakesName(const std::string& name) {
  // Seen counts the start tags and keeps the last tag name the handler saw.
  struct Seen {
    std::string name;
    int elements = 0;
  } seen;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &seen);
  XML_SetElementHandler(
      parser,
      [](void* user, const XML_Char* tag, const XML_Char**) {
        auto* s = static_cast<Seen*>(user);
        s->name = tag;
        ++s->elements;
      },
      nullptr);
  const std::string text = "<" + name + "/>";
  // The whole text is passed as one final chunk, so an unclosed or malformed element fails here.
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()),
                            XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  // Requiring exactly one element with exactly the given name rejects input such as "a b='1'",
  // which parses as element a with an attribute.
  return ok && seen.elements == 1 && seen.name == name;
}

// Encodes one code point as UTF-8, choosing the length by range: 1 byte below 0x80, 2 below 0x800,
// 3 below 0x10000, otherwise 4. For 0xE9 this gives 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 &
// 0x3F) = 0xA9.
std::string Utf8(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

TEST(XmlWriter, IsXmlNameAgreesWithTheParser) {
  // Every pair of bytes, and characters from every UTF-8 length, in first
  // and later position.
  std::vector<std::string> names;
  // Covers every two-byte string built from the bytes 1 to 255, with NUL left out.
  for (int first = 1; first < 256; ++first) {
    for (int second = 1; second < 256; ++second) {
      names.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
  }
  // Covers every code point from 0x80 to 0x7FF, then every 97th up to 0x30000, each alone and
  // after "a" so that both first-character and later-character rules are checked. Surrogates are
  // skipped because they have no UTF-8 form.
  for (uint32_t code = 0x80; code < 0x30000; code += code < 0x800 ? 1 : 97) {
    if (code >= 0xD800 && code < 0xE000) {
      continue;
    }
    names.push_back(Utf8(code));
    names.push_back("a" + Utf8(code));
  }
  names.insert(names.end(), {"", "ho:TX", ":", "a:b:c", "x.y-z_1", "a b",
                             "a b='1'", "a\xC3"});
  int mismatches = 0;
  for (const auto& name : names) {
    // Only the first ten mismatches are reported, while the count includes all of them.
    if (IsXmlName(name) != ExpatTakesName(name) && ++mismatches <= 10) {
      ADD_FAILURE() << "name of " << name.size() << " bytes: " << name;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(XmlWriter, RefusesNamesItCouldNotReadBack) {
  // Not XML names: empty, starting with a digit or a dash, holding blanks
  // or markup, U+00BA (a letter to the parser's UTF-16 tables only),
  // invalid UTF-8, a character beyond the BMP.
  const std::vector<std::string> invalid = {"",
                                            "1st",
                                            "-x",
                                            "a b",
                                            "a&b",
                                            "a>b",
                                            "a/b",
                                            "k='v' x",
                                            "\xC2\xBA",
                                            "a\xE9",
                                            "\xF0\x90\x80\x80"};
  for (const auto& name : invalid) {
    // Each invalid name is tried as the root tag, as a child's tag and as an attribute name.
    for (const int place : {0, 1, 2}) {  // root, child, attribute name
      auto file = CreateXmlFile("FileWriter");
      IXmlNode* root = file->RootName("root");
      IXmlNode* child = root->AddNode("child");
      if (place == 0) {
        root->Tag(name);
      } else if (place == 1) {
        child->Tag(name);
      } else {
        child->SetAttribute(name, "v");
      }
      LogCapture log;
      // An invalid name blocks every whole-document write: CanWrite says false, WriteString
      // returns nothing and WriteRoot sets the fail bit without writing any part.
      EXPECT_FALSE(file->CanWrite(true));
      EXPECT_EQ(file->WriteString(true), "") << name << " at " << place;
      std::ostringstream stream;
      file->WriteRoot(stream, false);
      EXPECT_TRUE(stream.fail());
      EXPECT_EQ(stream.str(), "");
      std::ostringstream element;
      // Writing the child alone fails only when the name sits in the child or its attribute, since
      // with a bad root tag the child is still writable.
      child->WriteNode(element, 0);
      EXPECT_EQ(element.fail(), place != 0);
      // Each placement logs exactly three messages, and the first one gives the refused name.
      ASSERT_EQ(log.messages.size(), 3U);
      EXPECT_EQ(log.messages[0].text, "Invalid XML name. Name: " + name);
    }
  }

  // Names the parser takes are written and read back as they are.
  auto file = CreateXmlFile("FileWriter");
  // A prefixed root and child names starting with an underscore or a colon, or holding dots,
  // dashes, digits or non-ASCII letters, are tried both as tags and as attribute names.
  IXmlNode* root = file->RootName("ho:root");
  const std::vector<std::string> valid = {
      "_x", ":x", "a-b.c9", "n\xC3\xA4me", "x\xC2\xB7y", "\xE4\xB8\xAD"};
  for (const auto& name : valid) {
    root->AddNode(name)->SetAttribute(name, "v");
  }
  bool ok = false;
  auto parsed = Parsed(file->WriteString(true), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(parsed->RootNode()->Tag(), "ho:root");
  ChildList children;
  parsed->GetChildList(children);
  ASSERT_EQ(children.size(), valid.size());
  // The parsed children keep the order in which they were added.
  for (size_t index = 0; index < valid.size(); ++index) {
    EXPECT_EQ(children[index]->Tag(), valid[index]);
    EXPECT_EQ(children[index]->Attribute(valid[index]), "v");
  }
}

TEST(XmlWriter, RefusesDeclarationsItCouldNotReadBack) {
  struct Case {
    std::string version;
    std::string encoding;
    std::string style_sheet;
    std::string log;
  };
  // Each bad version, encoding or style sheet makes the declaration unwritable and logs one
  // message naming the value; an empty version also counts as bad.
  const std::vector<Case> cases = {
      {"1.0&", "UTF-8", "", "Invalid XML version. Version: 1.0&"},
      {"", "UTF-8", "", "Invalid XML version. Version: "},
      {"1.0", "1abc", "", "Invalid XML encoding. Encoding: 1abc"},
      {"1.0", "x y", "", "Invalid XML encoding. Encoding: x y"},
      {"1.0", "UTF-8", "a?>b", "Invalid XML style sheet. Style sheet: a?>b"},
      {"1.0", "UTF-8", "it's", "Invalid XML style sheet. Style sheet: it's"},
  };
  for (const auto& c : cases) {
    auto file = CreateXmlFile("FileWriter");
    file->RootName("root");
    file->Version(c.version);
    file->Encoding(c.encoding);
    file->StyleSheet(c.style_sheet);
    LogCapture log;
    EXPECT_EQ(file->WriteString(false), "") << c.log;
    ASSERT_EQ(log.messages.size(), 1U);
    EXPECT_EQ(log.messages[0].text, c.log);
    // Without the declaration the same document is fine.
    EXPECT_EQ(file->WriteString(true), "<root/>\n");
  }
}

TEST(XmlWriter, OwnOutputParsesBack) {
  // Every byte value the library may hold in a text comes back out of its
  // own output, or as U+FFFD where XML cannot carry it.
  std::string all;
  // Collects the bytes 1 to 127, with NUL left out.
  for (int byte = 1; byte < 0x80; ++byte) {
    all += static_cast<char>(byte);
  }
  auto file = CreateXmlFile("FileWriter");
  IXmlNode* root = file->RootName("CNcomment");
  IXmlNode* tx = root->AddNode("TX");
  // The leading blank is trimmed on reading, so the expected text begins with "x"; the trailing "
  // y" survives because the value ends in y.
  tx->SetValue(" x" + all + "\xC3\xA9\xFF y");
  tx->SetAttribute("desc", "a\tb\nc\rd & 'e' \"f\"");
  root->AddNode("empty");

  bool ok = false;
  auto parsed = Parsed(file->WriteString(true), &ok);
  ASSERT_TRUE(ok);
  const IXmlNode* back = parsed->GetNode("TX");
  ASSERT_NE(back, nullptr);
  std::string expected = "x";
  for (int byte = 1; byte < 0x80; ++byte) {
    // Control bytes other than tab, line feed and carriage return come back as U+FFFD and all
    // other bytes as themselves; é stays and the lone 0xFF byte becomes U+FFFD.
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      expected += "\xEF\xBF\xBD";
    } else {
      expected += static_cast<char>(byte);
    }
  }
  expected += "\xC3\xA9\xEF\xBF\xBD y";
  EXPECT_EQ(back->Value<std::string>(), expected);
  // Tab, line feed and carriage return in an attribute come back exactly because the writer
  // encodes them as character references.
  EXPECT_EQ(back->Attribute("desc"), "a\tb\nc\rd & 'e' \"f\"");

  // A second write of the parsed document gives the same text.
  const std::string written = parsed->WriteString(true);
  // After one round trip the output is a fixed point, since parsing and writing it again gives the
  // same text.
  EXPECT_EQ(Parsed(written)->WriteString(true), written);
}

TEST(XmlNodeModel, TagMatching) {
  struct Case {
    std::string element;
    std::string search;
    bool match;
  };
  // Matching ignores case and compares the search either with the whole tag or with what follows
  // the tag's first colon, so "a:b:TX" matches "b:TX" but not "TX", and "ho:" matches the empty
  // search. The blanks around "  TX  " are removed when AddNode stores the tag.
  const std::vector<Case> cases = {
      {"TX", "TX", true},       {"TX", "tx", true},
      {"ho:TX", "TX", true},    {"ho:TX", "tx", true},
      {"ho:TX", "ho:TX", true}, {"HO:tx", "ho:TX", true},
      {"TX", "ho:TX", false},   {"a:b:TX", "b:TX", true},
      {"a:b:TX", "TX", false},  {"TXT", "TX", false},
      {"  TX  ", "TX", true},   {"ho:", "", true},
  };
  for (const auto& c : cases) {
    auto file = CreateXmlFile();
    IXmlNode* child = file->RootName("root")->AddNode(c.element);
    EXPECT_EQ(child->IsTagName(c.search), c.match)
        << c.element << " / " << c.search;
    // GetNode on the document searches below the root using the same rule.
    EXPECT_EQ(file->GetNode(c.search) != nullptr, c.match);
  }
}

TEST(XmlNodeModel, LookupsAndFindOrAdd) {
  auto file = CreateXmlFile();
  EXPECT_EQ(file->GetNode("TX"), nullptr);  // no root
  IXmlNode* root = file->RootName("HDcomment");
  // GetNode never matches the root's own tag.
  EXPECT_EQ(file->GetNode("HDcomment"), nullptr);  // the root is never matched

  IXmlNode* tx = root->AddUniqueNode("TX");
  // AddUniqueNode returns the existing child when its tag matches regardless of case, so the list
  // still holds one child.
  EXPECT_EQ(root->AddUniqueNode("tx"), tx);
  ChildList list;
  root->GetChildList(list);
  EXPECT_EQ(list.size(), 1U);

  // An existing ho:TX counts as TX.
  auto prefixed = CreateXmlFile();
  IXmlNode* ho = prefixed->RootName("r")->AddNode("ho:TX");
  EXPECT_EQ(prefixed->RootNode()->AddUniqueNode("TX"), ho);

  IXmlNode* cp = root->AddNode("common_properties");
  IXmlNode* first = cp->AddNode("e");
  first->SetAttribute("NAME", "Serial Number");
  IXmlNode* second = cp->AddNode("e");
  second->SetAttribute("name", "other");
  // Tag, attribute name and attribute value are all compared without regard to case.
  EXPECT_EQ(cp->GetNodeByAttribute("E", "name", "serial number"), first);
  EXPECT_EQ(cp->AddUniqueNode("e", "name", "serial number"), first);
  EXPECT_EQ(cp->GetNodeByAttribute("tree", "name", "other"), nullptr);

  // When no child matches, AddUniqueNode adds one with the attribute already set.
  IXmlNode* added = cp->AddUniqueNode("tree", "name", "new");
  EXPECT_EQ(added->Attribute("name"), "new");
  EXPECT_EQ(cp->GetNodeByAttribute("tree", "NAME", "NEW"), added);

  // GetChildList appends to what the list already holds.
  ChildList children{root};
  // The document's child list is the root's children, appended after the root already in the list.
  file->GetChildList(children);
  ASSERT_EQ(children.size(), 3U);
  EXPECT_EQ(children[0], root);
  EXPECT_EQ(children[1], tx);
  EXPECT_EQ(children[2], cp);

  cp->DeleteNode(second);
  // tx belongs to root, not to cp, so cp is left as it was.
  cp->DeleteNode(tx);  // not a child of cp: nothing happens
  // Deleting by tag removes the remaining e child regardless of case, leaving only added.
  cp->DeleteNode("E");
  list.clear();
  cp->GetChildList(list);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0], added);
}

TEST(XmlNodeModel, SetAttributeSetsOrReplaces) {
  auto file = CreateXmlFile();
  IXmlNode* node = file->RootName("r");
  node->SetAttribute("type", "string");
  node->SetAttribute("type", "integer");
  EXPECT_EQ(node->Attribute("TYPE"), "integer");

  // A name that differs only in case is the attribute that lookups find: it
  // takes the value and keeps its stored name.
  node->SetAttribute("NAME", "old");
  node->SetAttribute("name", "new");
  EXPECT_EQ(node->Attribute("name"), "new");
  node->SetAttribute("ci", 7);
  node->SetAttribute("ro", true);
  node->SetAttribute("f", 0.5);
  node->SetAttribute("big", 1234567.0);
  node->SetAttribute("sum", 0.1 + 0.2);
  node->SetAttribute("single", 16777217.0F);
  // Attributes are written in byte order of their names, capitals first, so NAME leads. Doubles
  // take the shortest text that reads back equal, and 16777217 becomes 16777216 because a float
  // cannot hold it.
  EXPECT_EQ(file->WriteString(true),
            "<r NAME='new' big='1234567' ci='7' f='0.5' ro='true' "
            "single='16777216' sum='0.30000000000000004' type='integer'/>\n");
  EXPECT_EQ(node->Attribute<double>("sum", 0.0), 0.1 + 0.2);
  EXPECT_TRUE(node->Attribute<bool>("ro", false));

  node->DeleteAttribute("Type");
  node->DeleteAttribute("missing");
  EXPECT_EQ(node->Attribute("type", "gone"), "gone");

  const char* list[] = {"a", " 1 ", "a", "2", "b", "x", "dangling", nullptr};
  // SetAttributes clears the map and then reads name and value pairs up to a null pointer. Values
  // are trimmed, a repeated name keeps its first value, and a name without a value is skipped.
  node->SetAttributes(list);
  EXPECT_EQ(node->Attribute("a"), "1");
  EXPECT_EQ(node->Attribute<int>("a", -1), 1);
  EXPECT_EQ(node->Attribute<int>("missing", -1), -1);
  EXPECT_EQ(node->Attribute("missing", "def"), "def");
  // A value that is not a number reads as 0, not as the default.
  EXPECT_EQ(node->Attribute<int>("b", -1), 0);  // not a number
  EXPECT_EQ(node->Attribute("dangling", "none"), "none");
  EXPECT_FALSE(node->IsAttribute("type", "string"));  // map was cleared
  EXPECT_TRUE(node->IsAttribute("B", "X"));
  // Name and value both match without regard to case, but the trailing blank in the query is not
  // trimmed.
  EXPECT_FALSE(node->IsAttribute("b", "x "));
}

TEST(XmlNodeModel, ValuesAndProperties) {
  auto file = CreateXmlFile();
  // Without a root, every property returns its default.
  EXPECT_EQ(file->Property<double>("x", 2.5), 2.5);  // no root
  IXmlNode* root = file->RootName("r");
  root->AddNode("num")->SetValue("  12.5 V ");
  root->AddNode("text")->SetValue(" abc ");
  root->AddNode("flag")->SetValue(true);
  root->AddNode("int")->SetValue("12x");

  // A number is read from the start of the trimmed value and stops at the first character that
  // does not fit, so "12.5 V" gives 12.5 and "12x" gives 12. "abc" gives 0 rather than the
  // default.
  EXPECT_EQ(root->Property<double>("num", 0.0), 12.5);
  EXPECT_EQ(file->Property<double>("text", 1.0), 0.0);
  EXPECT_EQ(file->Property<int>("int", 0), 12);
  EXPECT_EQ(file->Property("text"), "abc");
  EXPECT_EQ(file->Property("flag"), "true");
  EXPECT_EQ(file->Property("missing", "d"), "d");
  EXPECT_EQ(root->GetNode("text")->Value(), "abc");
  // What SetValue(bool) wrote reads back as that bool.
  EXPECT_TRUE(file->Property<bool>("flag", false));

  const char data[] = {'a', '\0', 'b', '\0', '\0', 'c'};
  IXmlNode* node = root->AddNode("data");
  // AppendData drops the NUL bytes and keeps the rest, while a zero or negative size or a null
  // pointer adds nothing.
  node->AppendData(data, sizeof(data));
  node->AppendData(data, 0);
  node->AppendData(nullptr, 3);
  node->AppendData(data, -1);
  EXPECT_EQ(node->Value(), "abc");
}

TEST(XmlNodeModel, TruthValuesAndSmallIntegers) {
  struct Case {
    const char* text;
    bool truth;
    int8_t signed8;
    uint8_t unsigned8;
    char plain;
  };
  // Only "true", in any case and with surrounding blanks, or "1" read as true, so "yes" and "42"
  // do not. Integers are clamped to the type's range: "200" reads as 127 for int8_t but 200 for
  // uint8_t, while "300" reads as 255 and "-5" as 0 for uint8_t.
  const Case cases[] = {
      {"true", true, 0, 0, 0},        {" TRUE ", true, 0, 0, 0},
      {"True", true, 0, 0, 0},        {"1", true, 1, 1, 1},
      {"false", false, 0, 0, 0},      {"0", false, 0, 0, 0},
      {"yes", false, 0, 0, 0},        {"", false, 0, 0, 0},
      {"42", false, 42, 42, 42},      {"-5", false, -5, 0, -5},
      {"200", false, 127, 200, 127},  {"300", false, 127, 255, 127},
      {"-300", false, -128, 0, -128}, {"12x", false, 12, 12, 12},
  };
  for (const auto& c : cases) {
    auto file = CreateXmlFile();
    IXmlNode* root = file->RootName("r");
    root->SetValue(c.text);
    root->SetAttribute("a", std::string(c.text));
    EXPECT_EQ(root->Value<bool>(), c.truth) << c.text;
    // The default is the opposite of the expected truth, so a test that fell back to the default
    // would fail.
    EXPECT_EQ(root->Attribute<bool>("a", !c.truth), c.truth) << c.text;
    EXPECT_EQ(root->Value<int8_t>(), c.signed8) << c.text;
    EXPECT_EQ(root->Attribute<uint8_t>("a", 99), c.unsigned8) << c.text;
    EXPECT_EQ(root->Value<char>(), c.plain) << c.text;
  }
  // Small integers written by SetAttribute read back as the same numbers.
  auto file = CreateXmlFile();
  IXmlNode* root = file->RootName("r");
  root->SetAttribute("u", uint8_t{255});
  root->SetAttribute("s", int8_t{-7});
  EXPECT_EQ(root->Attribute("u"), "255");
  EXPECT_EQ(root->Attribute<uint8_t>("u", 0), 255);
  EXPECT_EQ(root->Attribute<int8_t>("s", 0), -7);
}

TEST(XmlDocument, RootNameResetAndFactory) {
  auto file = CreateXmlFile("Expat");
  // The first RootName call trims the name and creates the root. A later call renames the same
  // node and keeps the new tag untrimmed, while AddNode trims.
  IXmlNode* root = file->RootName("  HDcomment ");
  EXPECT_EQ(root->Tag(), "HDcomment");
  EXPECT_EQ(file->RootName(" CNcomment "), root);
  EXPECT_EQ(root->Tag(), " CNcomment ");
  EXPECT_EQ(root->AddNode(" TX\t")->Tag(), "TX");

  file->FileName("a.xml");
  file->StyleSheet("s.xsl");
  file->Version("1.1");
  file->Encoding("ISO-8859-1");
  file->Standalone(false);
  // Reset drops the tree and restores version, encoding and standalone to their defaults, but it
  // keeps the file name and the style sheet.
  file->Reset();
  EXPECT_EQ(file->RootNode(), nullptr);
  EXPECT_EQ(file->FileName(), "a.xml");
  EXPECT_EQ(file->StyleSheet(), "s.xsl");
  EXPECT_EQ(file->Version(), "1.0");
  EXPECT_EQ(file->Encoding(), "UTF-8");
  EXPECT_TRUE(file->Standalone());

  // The writer type is matched without regard to case, and such a document refuses to parse and
  // builds no tree.
  for (const char* type : {"FileWriter", "filewriter", "FILEWRITER"}) {
    auto writer = CreateXmlFile(type);
    EXPECT_FALSE(writer->ParseString("<a/>")) << type;
    EXPECT_FALSE(writer->ParseFile()) << type;
    EXPECT_EQ(writer->RootNode(), nullptr);
  }
  // Any other type name, including an empty one, gives a parser that accepts the text.
  for (const char* type : {"Expat", "", "other"}) {
    EXPECT_TRUE(CreateXmlFile(type)->ParseString("<a/>")) << type;
  }
}

TEST(XmlDocument, FileNameWithoutPath) {
  // The directory part and the last extension are removed, so "name.tar.gz" keeps ".tar". A name
  // starting with a dot stays whole, and a trailing slash leaves nothing.
  EXPECT_EQ(FileNameWithoutPath("dir/name.ext"), "name");
  EXPECT_EQ(FileNameWithoutPath("/a/b/name.tar.gz"), "name.tar");
  EXPECT_EQ(FileNameWithoutPath(".hidden"), ".hidden");
  EXPECT_EQ(FileNameWithoutPath("dir/"), "");
}

TEST_F(XmlFiles, WriteFileAndParseFile) {
  auto file = CreateXmlFile();
  {
    LogCapture log;
    EXPECT_FALSE(file->WriteFile());  // no file name
    ASSERT_EQ(log.messages.size(), 1U);
    EXPECT_EQ(log.messages[0].function, "WriteFile");
    EXPECT_EQ(log.messages[0].text, "No file name defined");
  }

  file->RootName("root")->AddNode("TX")->SetValue("abc");
  const auto path = dir_ / "out.xml";
  file->FileName(path.string());
  const std::string body = "<root>\n  <TX>abc</TX>\n</root>\n";
  // For UTF-8 in either case, the 3-byte byte-order mark comes before the declaration, and the
  // declaration repeats the encoding exactly as given.
  for (const char* encoding : {"UTF-8", "utf-8"}) {
    file->Encoding(encoding);
    ASSERT_TRUE(file->WriteFile());
    EXPECT_EQ(ReadAll(path), std::string("\xEF\xBB\xBF") +
                                 "<?xml version='1.0' encoding='" + encoding +
                                 "' standalone='yes'?>\n" + body);
  }
  file->Encoding("ISO-8859-1");
  ASSERT_TRUE(file->WriteFile());
  const std::string latin = ReadAll(path);
  // ISO-8859-1 gets no byte-order mark, so the declaration starts at offset 0.
  EXPECT_EQ(latin.rfind("<?xml version='1.0' encoding='ISO-8859-1'", 0), 0U);

  auto reader = CreateXmlFile();
  reader->FileName(path.string());
  ASSERT_TRUE(reader->ParseFile());
  // The reader takes the encoding from the declaration it parsed.
  EXPECT_EQ(reader->Encoding(), "ISO-8859-1");
  EXPECT_EQ(reader->Property("TX"), "abc");

  // Failures of the target are failures, not success.
  LogCapture log;
  const std::string missing = (dir_ / "missing" / "x.xml").string();
  file->FileName(missing);
  EXPECT_FALSE(file->WriteFile());
  ASSERT_EQ(log.messages.size(), 1U);
  EXPECT_EQ(log.messages[0].text,
            "Couldn't open file for writing. File: " + missing);
  // /dev/full opens for writing but fails on the write itself, so this part runs only where that
  // device exists.
  if (std::filesystem::exists("/dev/full")) {
    file->FileName("/dev/full");
    EXPECT_FALSE(file->WriteFile());
    ASSERT_EQ(log.messages.size(), 2U);
    EXPECT_EQ(log.messages[1].text.rfind("Failed to write the file.", 0), 0U);
  }

  // A file that does not open is answered false without a message.
  log.messages.clear();
  reader->FileName((dir_ / "none.xml").string());
  EXPECT_FALSE(reader->ParseFile());
  EXPECT_EQ(reader->RootNode(), nullptr);
  // A parse source that does not open fails quietly, with no tree and no message.
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(XmlFiles, ParseFileAcrossChunks) {
  // A value far longer than one read chunk, with entity references and
  // line ends on the chunk borders, comes back as one value.
  std::string value;
  std::string escaped;
  // Lines are added until the value holds at least 5000 bytes, and each line carries an ampersand
  // that the file must hold escaped.
  for (int index = 0; value.size() < 5000; ++index) {
    value += "line " + std::to_string(index) + " & more\n";
    escaped += "line " + std::to_string(index) + " &amp; more\n";
  }
  const auto path = dir_ / "big.xml";
  {
    std::ofstream out(path, std::ios::binary);
    // The file begins with a byte-order mark and a declaration before the root.
    out << "\xEF\xBB\xBF<?xml version='1.0'?>\n<root a='1'><v>x" << escaped
        << "y</v></root>\n";
  }
  auto file = CreateXmlFile();
  file->FileName(path.string());
  ASSERT_TRUE(file->ParseFile());
  const IXmlNode* v = file->GetNode("v");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Value(), "x" + value + "y");

  // An unclosed root is found at the end of the file.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<root><v>" << escaped << "</v>";
  }
  {
    LogCapture log;
    // The log names the function, the line and the file, and it reports expat's "no element
    // found".
    EXPECT_FALSE(file->ParseFile());
    ASSERT_EQ(log.messages.size(), 1U);
    EXPECT_EQ(log.messages[0].function, "ParseFile");
    EXPECT_EQ(log.messages[0].text.rfind("XML parser error.  Line: ", 0), 0U);
    EXPECT_NE(log.messages[0].text.find(", Error: no element found, File: " +
                                        path.string()),
              std::string::npos);
  }
  // The failed parse leaves nothing of the tree it had begun.
  EXPECT_EQ(file->RootNode(), nullptr);

  // A folder opens but cannot be read.
  LogCapture log;
  file->FileName(path.string());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<root/>";
  }
  ASSERT_TRUE(file->ParseFile());
  file->FileName(dir_.string());
  // With the name pointing at the directory, the parse fails with an incomplete-read message, and
  // the tree from the successful parse just before is gone.
  EXPECT_FALSE(file->ParseFile());
  EXPECT_EQ(file->RootNode(), nullptr);
  ASSERT_EQ(log.messages.size(), 1U);
  EXPECT_EQ(log.messages[0].function, "ParseFile");
  EXPECT_EQ(log.messages[0].text,
            "XML file error.  Error: Not entire file was read. File: " +
                dir_.string());
}

TEST(ExpatXmlReader, BuildsTree) {
  bool ok = false;
  auto file = Parsed(
      "outside <CNcomment a='x &amp; y' B=\"2\">\n  <TX>abc</TX>\n"
      "  <ho:TX>a&amp;b<![CDATA[<c>]]>&#65;</ho:TX><!-- c --><?pi x?>\n"
      "</CNcomment> after",
      &ok);
  // Text before and after the root element makes the parse fail.
  EXPECT_FALSE(ok);  // text after the root element
  file = Parsed(
      "<?xml version='1.0'?>\n<!DOCTYPE CNcomment>\n"
      "<CNcomment a='x &amp; y' B=\"2\">\n  <TX>abc</TX>\n"
      "  <ho:TX>a&amp;b<![CDATA[<c>]]>&#65;</ho:TX><!-- c --><?pi x?>\n"
      "</CNcomment>\n",
      &ok);
  ASSERT_TRUE(ok);
  const IXmlNode* root = file->RootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Tag(), "CNcomment");
  EXPECT_EQ(root->Attribute("A"), "x & y");
  EXPECT_EQ(root->Attribute<int>("b", 0), 2);
  // Whitespace between children is dropped, so the root's value stays empty, and the doctype,
  // comment and processing instruction leave no node.
  EXPECT_EQ(root->Value(), "");  // white space between the children only
  ChildList children;
  file->GetChildList(children);
  ASSERT_EQ(children.size(), 2U);
  EXPECT_EQ(children[0]->Value(), "abc");
  EXPECT_EQ(children[1]->Tag(), "ho:TX");
  // The entity, the CDATA section and the character reference join into one value.
  EXPECT_EQ(children[1]->Value(), "a&b<c>A");
  // Written back, the attributes come in byte order of their names and the CDATA text is escaped.
  EXPECT_EQ(file->WriteString(true),
            "<CNcomment B='2' a='x &amp; y'>\n"
            "  <TX>abc</TX>\n"
            "  <ho:TX>a&amp;b&lt;c&gt;A</ho:TX>\n"
            "</CNcomment>\n");

  // A new parse replaces the tree.
  ASSERT_TRUE(file->ParseString("<HDcomment/>"));
  EXPECT_EQ(file->RootNode()->Tag(), "HDcomment");
  EXPECT_EQ(file->GetNode("TX"), nullptr);
}

TEST(ExpatXmlReader, Declaration) {
  struct Case {
    std::string text;
    std::string version;
    std::string encoding;
    bool standalone;
  };
  const std::vector<Case> cases = {
      {"<a/>", "1.0", "UTF-8", true},
      {"<?xml version='1.1' encoding='ISO-8859-1'?><a/>", "1.1", "ISO-8859-1",
       true},
      {"<?xml version='1.0' standalone='no'?><a/>", "1.0", "UTF-8", false},
      {"<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>", "1.0",
       "utf-8", true},
  };
  for (const auto& c : cases) {
    auto file = CreateXmlFile();
    // Settings made before parsing are replaced: without a declaration the version becomes 1.0,
    // the encoding UTF-8 and standalone true.
    file->Standalone(false);
    file->Version("9");
    ASSERT_TRUE(file->ParseString(c.text)) << c.text;
    EXPECT_EQ(file->Version(), c.version) << c.text;
    EXPECT_EQ(file->Encoding(), c.encoding) << c.text;
    EXPECT_EQ(file->Standalone(), c.standalone) << c.text;
  }
  // The bytes are read as UTF-8 whatever the declaration names.
  auto file =
      Parsed("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>");
  // The bytes C3 A9 come through unchanged despite the declared ISO-8859-1.
  EXPECT_EQ(file->RootNode()->Value(), "\xC3\xA9");
}

TEST(ExpatXmlReader, FailuresLeaveTheDocumentEmpty) {
  {
    LogCapture log;
    bool ok = true;
    auto file = Parsed("", &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.messages.size(), 1U);
    EXPECT_EQ(log.messages[0].function, "ParseString");
    // When a string is parsed, the message's file name is empty.
    EXPECT_EQ(log.messages[0].text,
              "XML parser error.  Line: 1, Column: 0, Error: no element "
              "found, File: ");
  }
  // Each failure comes after a tree, and for some a declaration, was
  // begun; the document before held another tree and settings.
  const std::vector<std::string> failures = {
      "plain text",
      "<?xml version='1.1' encoding='latin1' standalone='no'?>"
      "<HDcomment><TX>abc</TX><common_properties><e name='x'>1",
      "<a><b>x</b></c>",
      "<a/>trailing text",
      "<a/><b/>",
      "<a>" + std::string("\xFF") + "</a>",
  };
  for (const auto& text : failures) {
    auto file = CreateXmlFile();
    // Each failing parse starts from a document that holds an earlier tree and non-default
    // declaration settings.
    ASSERT_TRUE(file->ParseString(
        "<?xml version='1.1' standalone='no'?><old><x>1</x></old>"));
    LogCapture log;
    EXPECT_FALSE(file->ParseString(text)) << text;
    EXPECT_EQ(log.messages.size(), 1U) << text;
    // A failure drops both the old tree and any part of the new one and resets the declaration
    // settings, so nothing is left to write.
    EXPECT_EQ(file->RootNode(), nullptr) << text;
    EXPECT_EQ(file->Property("TX", "none"), "none");
    EXPECT_EQ(file->Version(), "1.0") << text;
    EXPECT_EQ(file->Encoding(), "UTF-8") << text;
    EXPECT_TRUE(file->Standalone()) << text;
    EXPECT_EQ(file->WriteString(true), "") << text;

    // The next parse starts from an empty document.
    ASSERT_TRUE(file->ParseString("<r><x>1</x></r>"));
    EXPECT_EQ(file->Property<int>("x", 0), 1);
    EXPECT_EQ(file->WriteString(true), "<r>\n  <x>1</x>\n</r>\n");
  }
}

TEST(ExpatXmlReader, DeepNestingIsBounded) {
  const work_meter::CpuStopwatch cpu;
  // Both depths fail the same way, so the work done does not grow with the depth of the input.
  for (const int depth : {100000, 300}) {
    std::string text;
    for (int level = 0; level < depth; ++level) {
      text += "<a>";
    }
    for (int level = 0; level < depth; ++level) {
      text += "</a>";
    }
    bool ok = true;
    LogCapture log;
    auto file = Parsed(text, &ok);
    EXPECT_FALSE(ok) << depth;
    ASSERT_EQ(log.messages.size(), 1U);
    EXPECT_NE(log.messages[0].text.find(
                  "Error: nesting deeper than 256 elements, File: "),
              std::string::npos);
    // The parse stops at the 257th start tag, which ends at column 771 of
    // the one line, and reads none of the rest of the document.
    EXPECT_NE(log.messages[0].text.find("Line: 1, Column: 771, "),
              std::string::npos)
        << log.messages[0].text;
    EXPECT_EQ(file->RootNode(), nullptr);
  }
  // Nesting within the bound parses.
  std::string text;
  // 200 levels lie within the 256-level bound.
  for (int level = 0; level < 200; ++level) {
    text += "<a>";
  }
  text += "x";
  for (int level = 0; level < 200; ++level) {
    text += "</a>";
  }
  bool ok = false;
  Parsed(text, &ok);
  EXPECT_TRUE(ok);
  // The whole test takes milliseconds of the thread's CPU time.
  EXPECT_LT(cpu.Elapsed(), std::chrono::seconds(10));
}

TEST(ExpatXmlReader, EntityExpansionIsRefused) {
  // The classic exponential entity document: expat's default protection
  // stops it long before it could expand to gigabytes.
  std::string text =
      "<?xml version='1.0'?>\n<!DOCTYPE lolz [\n"
      " <!ENTITY lol 'lollollollollollollollollollol'>\n";
  // Each entity from level 1 to level 9 is ten references to the one before, so every level
  // multiplies the text by ten.
  for (int level = 1; level <= 9; ++level) {
    text += " <!ENTITY lol" + std::to_string(level) + " '";
    for (int repeat = 0; repeat < 10; ++repeat) {
      text += level == 1 ? "&lol;" : "&lol" + std::to_string(level - 1) + ";";
    }
    text += "'>\n";
  }
  text += "]>\n<lolz>&lol9;</lolz>\n";
  // Expanded in full the text would be 3e10 bytes, built at some 150 MB per
  // second of CPU time; refused, the parse takes 0.1 s (0.3 s under the
  // sanitizers). Should the protection be gone, the watchdog ends the
  // program at its limit, a few hundred MB in, instead of filling the
  // memory for minutes.
  const work_meter::CpuWatchdog watchdog(std::chrono::seconds(3),
                                         "the entity expansion");
  bool ok = true;
  auto file = Parsed(text, &ok);
  EXPECT_FALSE(ok);
  // If a root survives, its value must stay below 64 MiB, which is 67,108,864 bytes.
  if (file->RootNode() != nullptr) {
    EXPECT_LT(file->RootNode()->Value().size(), size_t{64} << 20);
  }
}

TEST_F(XmlFiles, ExternalEntitiesAreNotLoaded) {
  const auto secret = dir_ / "secret.txt";
  {
    std::ofstream out(secret);
    out << "SECRET";
  }
  // The document declares an entity that names the file by a file URL and uses it between "a" and
  // "b".
  const std::string text = "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" +
                           secret.string() + "'>]><r>a&x;b</r>";
  auto file = Parsed(text);
  ASSERT_NE(file->RootNode(), nullptr);
  // The value holds none of the file's text, so the reference was not loaded.
  EXPECT_EQ(file->RootNode()->Value().find("SECRET"), std::string::npos);
}
