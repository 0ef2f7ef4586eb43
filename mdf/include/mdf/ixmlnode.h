#pragma once
// One element of the library's XML object model: tag, character data,
// attributes and the owned child elements in document order.

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mdf {

class IXmlNode;

// Non-owning views of elements, filled by GetChildList.
using ChildList = std::vector<const IXmlNode*>;

// Text made safe for an XML element value: the five predefined entities are
// escaped, a carriage return becomes a character reference (a parser would
// turn a raw one into a line feed), and bytes that XML 1.0 cannot carry at all
// (C0 control characters other than tab and line feed, invalid UTF-8, the
// non-characters U+FFFE and U+FFFF) become U+FFFD, so that whatever the
// library writes parses back.
std::string EscapeXmlText(const std::string& text);

// As EscapeXmlText, for a single-quoted attribute value: tab, line feed and
// carriage return are also written as character references, since attribute
// value normalisation would turn them into blanks.
std::string EscapeXmlAttribute(const std::string& text);

// True when the text is an XML name that the library's parser reads back as
// an element or attribute name: a letter, '_' or ':' first, then letters,
// digits, '_', ':', '-' and '.'; characters beyond ASCII as the parser's
// UTF-8 name tables allow them. The writer puts out only such names.
[[nodiscard]] bool IsXmlName(std::string_view name);

// The text in which the library writes a floating-point number: the default
// look of an output string stream (six significant digits, 1e+20) when that
// reads back as the same value, otherwise the shortest text that does
// (1234567, 0.30000000000000004). Non-finite values give inf, -inf or nan.
[[nodiscard]] std::string FloatToText(double value);
[[nodiscard]] std::string FloatToText(float value);

class IXmlNode {
 public:
  // The tag is stored trimmed of leading and trailing white space.
  explicit IXmlNode(const std::string& tag);
  virtual ~IXmlNode();

  IXmlNode(const IXmlNode&) = delete;
  IXmlNode& operator=(const IXmlNode&) = delete;

  // Appends a view of every child, in document order; the list is not
  // cleared first.
  virtual void GetChildList(ChildList& child_list) const;
  // First child whose tag matches (IsTagName), or none.
  virtual const IXmlNode* GetNode(const std::string& tag) const;
  // First child whose tag matches and that has the attribute key=value
  // (both compared ignoring case), or none.
  virtual const IXmlNode* GetNodeByAttribute(const std::string& tag,
                                             const std::string& key,
                                             const std::string& value) const;
  // Creates a child through CreateNode and appends it as the last child.
  virtual IXmlNode* AddNode(const std::string& tag);
  // The first child matching the tag, else a new last child.
  virtual IXmlNode* AddUniqueNode(const std::string& tag);
  // The first child matching the tag with attribute key=value, else a new
  // last child carrying that attribute.
  virtual IXmlNode* AddUniqueNode(const std::string& tag,
                                  const std::string& key,
                                  const std::string& value);
  // Takes ownership of the element and appends it as the last child.
  virtual void AddNode(std::unique_ptr<IXmlNode> node);
  // Writes the element and its subtree, two spaces of indentation per level.
  // An element whose tag or an attribute name is not an XML name (IsXmlName)
  // is not written: the stream is put into its failed state instead.
  virtual void WriteNode(std::ostream& dest, size_t level) const;
  // A new, unattached element owned by the caller.
  virtual std::unique_ptr<IXmlNode> CreateNode(const std::string& tag) const;

  IXmlNode* GetNode(const std::string& tag);
  IXmlNode* GetNodeByAttribute(const std::string& tag, const std::string& key,
                               const std::string& value);

  // The tag equals the argument ignoring case, or the part of the tag after
  // its first colon does ("TX" matches ho:TX; ho:TX does not match TX).
  [[nodiscard]] bool IsTagName(const std::string& tag) const;
  // Some attribute has a name equal to key and a value equal to value, both
  // ignoring case (values compared as stored).
  [[nodiscard]] bool IsAttribute(const std::string& key,
                                 const std::string& value) const;
  // The first tag or attribute name of this element and its subtree that is
  // not an XML name, or none when every name can be written.
  [[nodiscard]] const std::string* FindInvalidName() const;

  [[nodiscard]] const std::string& Tag() const { return tag_; }
  // Sets the tag exactly as given (not trimmed).
  void Tag(const std::string& tag) { tag_ = tag; }

  // The value trimmed, as text or read as a number (0 when it is none). A
  // bool is true for "true" (any case) and "1"; 8-bit integers are read as
  // numbers, not as characters.
  template <typename T = std::string>
  [[nodiscard]] T Value() const {
    return FromText<T>(ValueText());
  }

  // The trimmed value of the first attribute named key (ignoring case), as
  // text or read as a number; the default when there is no such attribute.
  template <typename T>
  [[nodiscard]] T Attribute(const std::string& key, const T& def = {}) const {
    const std::string* value = FindAttribute(key);
    return value != nullptr ? FromText<T>(TrimmedCopy(*value)) : def;
  }
  [[nodiscard]] std::string Attribute(const std::string& key,
                                      const char* def = "") const {
    return Attribute<std::string>(key, std::string(def != nullptr ? def : ""));
  }

  // Value of the first child matching the tag; the default when none.
  template <typename T>
  [[nodiscard]] T Property(const std::string& tag, const T& def = {}) const {
    const IXmlNode* node = GetNode(tag);
    return node != nullptr ? node->Value<T>() : def;
  }
  [[nodiscard]] std::string Property(const std::string& tag,
                                     const char* def = "") const {
    return Property<std::string>(tag, std::string(def != nullptr ? def : ""));
  }

  // The value is stored as given (not trimmed).
  void SetValue(const std::string& value) { value_ = value; }
  void SetValue(const char* value) { value_ = value != nullptr ? value : ""; }
  void SetValue(bool value) { value_ = value ? "true" : "false"; }

  // Sets or replaces the attribute: every attribute whose name equals key
  // ignoring case (the case in which lookups find it) takes the new value and
  // keeps its stored name; without one, key is added. Integers are written
  // in decimal, floating-point numbers with FloatToText, booleans as
  // true/false.
  template <typename T>
  void SetAttribute(const std::string& key, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      AssignAttribute(key, value ? "true" : "false");
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      AssignAttribute(key, std::string(std::string_view(value)));
    } else if constexpr (std::is_floating_point_v<T>) {
      if constexpr (std::is_same_v<T, float>) {
        AssignAttribute(key, FloatToText(value));
      } else {
        AssignAttribute(key, FloatToText(static_cast<double>(value)));
      }
    } else {
      std::ostringstream text;
      if constexpr (std::is_integral_v<T>) {
        text << +value;
      } else {
        text << value;
      }
      AssignAttribute(key, text.str());
    }
  }
  // Removes every attribute whose name equals key ignoring case.
  void DeleteAttribute(const std::string& key);

  // Removes and destroys every child matching the tag.
  void DeleteNode(const std::string& tag);
  // Removes and destroys the child when it is one of this element's children.
  void DeleteNode(const IXmlNode* node);

  // Parser entry: appends character data, skipping zero bytes.
  void AppendData(const char* data, int length);
  // Parser entry: replaces the attributes by a list of alternating names and
  // values ending with a null entry; of two equal names the first wins.
  void SetAttributes(const char** attribute_list);

 protected:
  std::string tag_;
  std::string value_;
  // Attribute name -> value; names compared exactly inside the map. An ordered
  // map keeps the written form stable from one write to the next.
  std::map<std::string, std::string> attribute_list_;
  std::vector<std::unique_ptr<IXmlNode>> node_list_;

 private:
  [[nodiscard]] std::string ValueText() const;
  [[nodiscard]] const std::string* FindAttribute(const std::string& key) const;
  void InsertAttribute(const std::string& key, std::string value);
  void AssignAttribute(const std::string& key, const std::string& value);
  static bool TrueText(const std::string& text);
  static std::string TrimmedCopy(const std::string& text);

  template <typename T>
  static T FromText(const std::string& text) {
    if constexpr (std::is_same_v<T, std::string>) {
      return text;
    } else if constexpr (std::is_same_v<T, bool>) {
      return TrueText(text);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
      // A stream reads a char type as one character; read a number and
      // clamp it to the type's range.
      int number = 0;
      std::istringstream input(text);
      input >> number;
      if (number < static_cast<int>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
      }
      if (number > static_cast<int>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
      }
      return static_cast<T>(number);
    } else {
      T value{};
      std::istringstream input(text);
      input >> value;
      return value;
    }
  }
};

}  // namespace mdf
