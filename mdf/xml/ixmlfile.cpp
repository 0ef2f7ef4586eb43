/*
 * Holds the parts of an IXmlFile shared by its parsers and writers: the root node, the declaration
 * fields, the file name, and writing the tree to a stream, a string or a file. Before writing,
 * CanWrite checks that the declaration words, the style sheet, and every element and attribute
 * name in the tree would read back. If the check fails, nothing is written and the stream is
 * marked failed. WriteFile runs the same check before it truncates the file. CreateXmlFile picks
 * the writer or the expat parser by a type name.
 */
#include "mdf/ixmlfile.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "xml/expatxml.h"
#include "xml/writexml.h"
#include "mdf/mdflogstream.h"
#include "platform.h"
#include "xml/xmlnode.h"

namespace mdf {

namespace {

// Accepts a nonempty word of ASCII letters, digits, '.', '_' and '-'; with letter_first it must
// also begin with a letter. Example: "1.0" passes as a version but would fail as an encoding.
bool IsDeclarationWord(const std::string& text, bool letter_first) {
  if (text.empty()) {
    return false;
  }
  const auto is_letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  if (letter_first && !is_letter(text[0])) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

}  // namespace

IXmlFile::~IXmlFile() = default;

bool IXmlFile::ParseFile() { return false; }

bool IXmlFile::ParseString(const std::string&) { return false; }

// Back to an empty tree and the default declaration: version 1.0, UTF-8, standalone.
void IXmlFile::Reset() {
  root_node_.reset();
  version_ = "1.0";
  encoding_ = "UTF-8";
  standalone_ = true;
}

std::unique_ptr<IXmlNode> IXmlFile::CreateNode(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

void IXmlFile::FileName(const std::string& filename) { filename_ = filename; }

// Renames an existing root, keeping its children, or creates a root.
IXmlNode* IXmlFile::RootName(const std::string& name) {
  if (root_node_) {
    root_node_->Tag(name);
  } else {
    root_node_ = CreateNode(name);
  }
  return root_node_.get();
}

const IXmlNode* IXmlFile::GetNode(const std::string& tag) const {
  return root_node_ ? root_node_->GetNode(tag) : nullptr;
}

void IXmlFile::GetChildList(ChildList& child_list) const {
  if (root_node_) {
    root_node_->GetChildList(child_list);
  }
}

bool IXmlFile::CanWrite(bool skip_header) const {
  if (!skip_header) {
    // Version and encoding as the declaration allows them; the style sheet
    // only when it needs no escaping inside its quotes.
    if (!IsDeclarationWord(version_, false)) {
      MDF_ERROR() << "Invalid XML version. Version: " << version_;
      return false;
    }
    if (!IsDeclarationWord(encoding_, true)) {
      MDF_ERROR() << "Invalid XML encoding. Encoding: " << encoding_;
      return false;
    }
    // Escaping changes a style sheet that holds a quote, a markup sign or a control byte, any of
    // which would break the quoted href.
    if (EscapeXmlAttribute(style_sheet_) != style_sheet_) {
      MDF_ERROR() << "Invalid XML style sheet. Style sheet: " << style_sheet_;
      return false;
    }
  }
  const std::string* invalid =
      root_node_ ? root_node_->FindInvalidName() : nullptr;
  if (invalid != nullptr) {
    MDF_ERROR() << "Invalid XML name. Name: " << *invalid;
    return false;
  }
  return true;
}

void IXmlFile::WriteRoot(std::ostream& dest, bool skip_header) const {
  if (!CanWrite(skip_header)) {
    // Nothing is written; callers see the failure through the stream state.
    dest.setstate(std::ios_base::failbit);
    return;
  }
  if (!skip_header) {
    dest << "<?xml version='" << version_ << "' encoding='" << encoding_ << "'";
    if (standalone_) {
      dest << " standalone='yes'";
    }
    dest << "?>\n";
    if (!style_sheet_.empty()) {
      dest << "<?xml-stylesheet type='text/xsl' href='" << style_sheet_
           << "'?>\n";
    }
  }
  if (root_node_) {
    root_node_->WriteNode(dest, 0);
  }
}

std::string IXmlFile::WriteString(bool skip_header) const {
  std::ostringstream text;
  WriteRoot(text, skip_header);
  // A failed write returns an empty string rather than part of the text.
  return text ? text.str() : std::string();
}

bool IXmlFile::WriteFile() {
  if (filename_.empty()) {
    MDF_ERROR() << "No file name defined";
    return false;
  }
  if (!CanWrite(false)) {
    return false;  // an existing file stays as it is
  }
  try {
    std::ofstream file(filename_, std::ios_base::out | std::ios_base::trunc |
                                      std::ios_base::binary);
    if (!file.is_open()) {
      MDF_ERROR() << "Couldn't open file for writing. File: " << filename_;
      return false;
    }
    // A UTF-8 document starts with a byte order mark; the encoding is compared without regard to
    // case.
    if (CompareNoCase(encoding_.c_str(), "UTF-8") == 0) {
      file << "\xEF\xBB\xBF";
    }
    WriteRoot(file, false);
    file.close();
    // A full disk or a failed close must not pass for a written file.
    if (file.fail()) {
      MDF_ERROR()
          << "Failed to write the file. Error: output stream failure, File: "
          << filename_;
      return false;
    }
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to write the file. Error: " << error.what()
                << ", File: " << filename_;
    return false;
  }
  return true;
}

std::unique_ptr<IXmlFile> CreateXmlFile(const std::string& type) {
  if (CompareNoCase(type.c_str(), "FileWriter") == 0) {
    // Any other type name, empty included, gives the expat parser.
    return std::make_unique<WriteXml>();
  }
  return std::make_unique<ExpatXml>();
}

std::string FileNameWithoutPath(const std::string& path) {
  try {
    // Returns the last path part without its extension, so "dir/log.xml" gives "log"; on an
    // exception the path comes back unchanged.
    return std::filesystem::path(path).stem().string();
  } catch (const std::exception& error) {
    MDF_ERROR() << "Invalid path. File: " << path
                << ", Error: " << error.what();
  }
  return path;
}

}  // namespace mdf
