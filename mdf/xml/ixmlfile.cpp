#include "mdf/ixmlfile.h"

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

IXmlFile::~IXmlFile() = default;

bool IXmlFile::ParseFile() { return false; }

bool IXmlFile::ParseString(const std::string&) { return false; }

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

void IXmlFile::WriteRoot(std::ostream& dest, bool skip_header) const {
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
  return text.str();
}

bool IXmlFile::WriteFile() {
  if (filename_.empty()) {
    MDF_ERROR() << "No file name defined";
    return false;
  }
  try {
    std::ofstream file(filename_, std::ios_base::out | std::ios_base::trunc |
                                      std::ios_base::binary);
    if (!file.is_open()) {
      MDF_ERROR() << "Couldn't open file for writing. File: " << filename_;
      return false;
    }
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
    return std::make_unique<WriteXml>();
  }
  return std::make_unique<ExpatXml>();
}

std::string FileNameWithoutPath(const std::string& path) {
  try {
    return std::filesystem::path(path).stem().string();
  } catch (const std::exception& error) {
    MDF_ERROR() << "Invalid path. File: " << path
                << ", Error: " << error.what();
  }
  return path;
}

}  // namespace mdf
