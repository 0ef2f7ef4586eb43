#pragma once
// XML document of the library: the declaration settings and the one owned
// root element. Documents are made by CreateXmlFile, filled by parsing or by
// the element operations, and written as text or to a file.

#include <memory>
#include <ostream>
#include <string>

#include "mdf/ixmlnode.h"

namespace mdf {

class IXmlFile {
 public:
  IXmlFile() = default;
  virtual ~IXmlFile();

  IXmlFile(const IXmlFile&) = delete;
  IXmlFile& operator=(const IXmlFile&) = delete;

  // Fills the document from the file named by FileName or from a text and
  // answers true. A parse that fails answers false, is logged by the parser
  // and leaves the document empty (no root, default declaration settings),
  // never with part of a tree. A document that cannot parse (the
  // "FileWriter" one) answers false and changes nothing.
  virtual bool ParseFile();
  virtual bool ParseString(const std::string& text);
  // Drops the root and restores version, encoding and standalone; the file
  // name and the style sheet stay.
  virtual void Reset();
  // Writes the whole document, with declaration, to the file named by
  // FileName; false (logged) when that fails. A document that CanWrite
  // refuses leaves an existing file untouched.
  virtual bool WriteFile();
  // A new element owned by the caller; RootName creates the root through it.
  [[nodiscard]] virtual std::unique_ptr<IXmlNode> CreateNode(
      const std::string& tag) const;

  void FileName(const std::string& filename);
  [[nodiscard]] const std::string& FileName() const { return filename_; }

  void Version(const std::string& version) { version_ = version; }
  [[nodiscard]] const std::string& Version() const { return version_; }

  void Encoding(const std::string& encoding) { encoding_ = encoding; }
  [[nodiscard]] const std::string& Encoding() const { return encoding_; }

  void StyleSheet(const std::string& style_sheet) {
    style_sheet_ = style_sheet;
  }
  [[nodiscard]] const std::string& StyleSheet() const { return style_sheet_; }

  void Standalone(bool standalone) { standalone_ = standalone; }
  [[nodiscard]] bool Standalone() const { return standalone_; }

  // Renames an existing root to the name exactly as given, or creates the
  // root (tag trimmed) when there is none; returns the root.
  IXmlNode* RootName(const std::string& name);
  // The root element, or none.
  [[nodiscard]] const IXmlNode* RootNode() const { return root_node_.get(); }
  IXmlNode* RootNode() { return root_node_.get(); }

  // First child of the root matching the tag; none without root.
  [[nodiscard]] const IXmlNode* GetNode(const std::string& tag) const;
  // Appends the root's children to the list (nothing without root).
  void GetChildList(ChildList& child_list) const;

  // Whether the document, written, parses back: every tag and attribute name
  // is an XML name (IsXmlName) and, with the declaration, the version and
  // the encoding are declaration words and the style sheet needs no
  // escaping. Logs the first fault.
  [[nodiscard]] bool CanWrite(bool skip_header) const;

  // The document as text; skip_header leaves out the XML declaration. A
  // document that CanWrite refuses is not written at all: WriteRoot puts the
  // stream into its failed state and WriteString gives the empty text
  // (which a document with a root never gives otherwise).
  void WriteRoot(std::ostream& dest, bool skip_header) const;
  [[nodiscard]] std::string WriteString(bool skip_header) const;

  // The root's Property for the tag; the default without root.
  template <typename T>
  [[nodiscard]] T Property(const std::string& tag, const T& def = {}) const {
    return root_node_ ? root_node_->Property<T>(tag, def) : def;
  }
  [[nodiscard]] std::string Property(const std::string& tag,
                                     const char* def = "") const {
    return Property<std::string>(tag, std::string(def != nullptr ? def : ""));
  }

 protected:
  std::string filename_;
  std::string version_ = "1.0";
  std::string encoding_ = "UTF-8";
  std::string style_sheet_;
  bool standalone_ = true;
  std::unique_ptr<IXmlNode> root_node_;
};

// A new document owned by the caller: "FileWriter" (any case) gives a
// document that is only written, any other type one that can also be parsed.
[[nodiscard]] std::unique_ptr<IXmlFile> CreateXmlFile(
    const std::string& type = "Expat");

// The stem of a path (last component without its last extension); the path
// unchanged, with a logged error, when it cannot be taken apart.
[[nodiscard]] std::string FileNameWithoutPath(const std::string& path);

}  // namespace mdf
