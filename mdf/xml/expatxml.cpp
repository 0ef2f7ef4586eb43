/*
 * Builds the XML tree of an IXmlFile with the expat parser, either from a string in memory or from
 * a file read in fixed pieces. Each parse resets the document and creates a parser whose user data
 * points back at this object. The static handlers then grow the tree: a start tag pushes a node
 * onto node_stack_, character data goes to the innermost node, and an end tag pops it. A handler
 * that meets too deep nesting or an exception stops the parser through Abort, whose reason then
 * takes the place of expat's error text in the log. A failed parse resets the document again, and
 * parser_ is cleared once the handle it points at is about to be freed.
 */
#include "xml/expatxml.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "mdf/mdflogstream.h"
#include "platform.h"

namespace {

// Expat counts lengths in int; longer texts are handed over in pieces.
constexpr size_t kMaxParseChunk = size_t{1} << 30;
// The casts of chunk lengths to int below rely on this bound.
static_assert(kMaxParseChunk <= static_cast<size_t>(INT_MAX));

// Size of the pieces in which a file is read and parsed.
constexpr size_t kFileChunk = 1024;

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<XML_ParserStruct, ParserFree>;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

}  // namespace

namespace mdf {

ExpatXml::~ExpatXml() { node_stack_.clear(); }

void ExpatXml::Reset() {
  IXmlFile::Reset();
  node_stack_.clear();
}

XML_Parser ExpatXml::CreateParser() {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) {
    return nullptr;
  }
  // The handlers get this object back as their user pointer.
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, StartElementHandler, EndElementHandler);
  XML_SetCharacterDataHandler(parser, CharacterDataHandler);
  XML_SetXmlDeclHandler(parser, XmlDeclHandler);
  // Kept so that Abort and LogParserError reach the parse in progress; stop state left from an
  // earlier parse is cleared.
  parser_ = parser;
  aborted_ = false;
  abort_reason_.clear();
  return parser;
}

void ExpatXml::Abort(std::string reason) {
  // Only the first reason is kept.
  if (!aborted_) {
    aborted_ = true;
    abort_reason_ = std::move(reason);
    // With XML_FALSE the stop cannot be resumed, so XML_Parse returns an error.
    XML_StopParser(parser_, XML_FALSE);
  }
}

void ExpatXml::LogParserError(const char* function) const {
  const char* error = aborted_ ? abort_reason_.c_str()
                               : XML_ErrorString(XML_GetErrorCode(parser_));
  // Reported under the name of the parse operation that failed.
  MdfLogStream(MdfLocation{__LINE__, 0, MdfSourceName(__FILE__), function},
               MdfLogSeverity::kError)
      << "XML parser error.  Line: " << XML_GetCurrentLineNumber(parser_)
      << ", Column: " << XML_GetCurrentColumnNumber(parser_)
      << ", Error: " << (error != nullptr ? error : "")
      << ", File: " << filename_;
}

bool ExpatXml::ParseString(const std::string& text) {
  Reset();
  ParserHandle parser(CreateParser());
  if (!parser) {
    MDF_ERROR()
        << "XML parser error.  Error: Failed to create the parser, File: "
        << filename_;
    return false;
  }

  bool parsed = true;
  size_t offset = 0;
  bool final = false;
  while (parsed && !final) {
    // Example: a text of 3 GiB goes in as three pieces of 1 GiB, only the last flagged final; an
    // empty text makes one final call of length 0.
    const size_t chunk = std::min(text.size() - offset, kMaxParseChunk);
    final = chunk == text.size() - offset;
    parsed =
        XML_Parse(parser.get(), text.data() + offset, static_cast<int>(chunk),
                  final ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
    offset += chunk;
  }
  if (!parsed) {
    LogParserError("ParseString");
    // A failed parse leaves no part of a tree behind.
    Reset();
  }
  parser_ = nullptr;
  return parsed;
}

bool ExpatXml::ParseFile() {
  Reset();
  std::FILE* opened = nullptr;
  if (OpenCFile(opened, filename_.c_str(), "r") != 0) {
    return false;
  }
  FileHandle file(opened);
  ParserHandle parser(CreateParser());
  if (!parser) {
    MDF_ERROR()
        << "XML parser error.  Error: Failed to create the parser, File: "
        << filename_;
    return false;
  }

  // Stays false unless the final call succeeds, so a read error or a parse error leaves it false.
  bool parsed = false;
  char buffer[kFileChunk];
  for (;;) {
    const size_t count = std::fread(buffer, 1, sizeof(buffer), file.get());
    if (count > 0) {
      // Pieces are never flagged final; expat is told of the end only once end of file is seen.
      if (XML_Parse(parser.get(), buffer, static_cast<int>(count), XML_FALSE) !=
          XML_STATUS_OK) {
        LogParserError("ParseFile");
        break;
      }
      continue;
    }
    if (std::feof(file.get()) != 0) {
      // Let expat check the end of the document.
      parsed = XML_Parse(parser.get(), buffer, 0, XML_TRUE) == XML_STATUS_OK;
      if (!parsed) {
        LogParserError("ParseFile");
      }
      break;
    }
    // fread returned nothing without reaching end of file: a read error, which fails the parse.
    MDF_ERROR() << "XML file error.  Error: Not entire file was read. File: "
                << filename_;
    break;
  }
  if (!parsed) {
    // A failed parse leaves no part of a tree behind.
    Reset();
  }
  parser_ = nullptr;
  return parsed;
}

void ExpatXml::StartElementHandler(void* user, const XML_Char* name,
                                   const XML_Char** attributes) {
  auto* document = static_cast<ExpatXml*>(user);
  if (document == nullptr || document->aborted_) {
    return;
  }
  // Checked before a node is created, so the tree never grows past kMaxDepth levels.
  if (document->node_stack_.size() >= kMaxDepth) {
    document->Abort("nesting deeper than " + std::to_string(kMaxDepth) +
                    " elements");
    return;
  }
  try {
    auto node = document->CreateNode(name != nullptr ? name : "");
    node->SetAttributes(attributes);
    IXmlNode* element = node.get();
    // The first element becomes the root; later ones are attached to the innermost open element.
    if (!document->root_node_) {
      document->root_node_ = std::move(node);
    } else if (!document->node_stack_.empty()) {
      document->node_stack_.back()->AddNode(std::move(node));
    } else {
      // Expat reports a second document element before it gets here.
      return;
    }
    // The node is pushed only once it is placed in the tree, which owns it, so the stack and the
    // tree stay in step.
    document->node_stack_.push_back(element);
  } catch (const std::exception& error) {
    // No exception may pass through the parser's C frames.
    document->Abort(error.what());
  }
}

void ExpatXml::EndElementHandler(void* user, const XML_Char*) {
  auto* document = static_cast<ExpatXml*>(user);
  if (document == nullptr || document->aborted_) {
    return;
  }
  // The guard keeps an end tag whose start pushed nothing from popping an empty stack.
  if (!document->node_stack_.empty()) {
    document->node_stack_.pop_back();
  }
}

void ExpatXml::CharacterDataHandler(void* user, const XML_Char* data,
                                    int length) {
  auto* document = static_cast<ExpatXml*>(user);
  // Character data outside any element is dropped.
  if (document == nullptr || document->aborted_ ||
      document->node_stack_.empty()) {
    return;
  }
  try {
    document->node_stack_.back()->AppendData(data, length);
  } catch (const std::exception& error) {
    document->Abort(error.what());
  }
}

void ExpatXml::XmlDeclHandler(void* user, const XML_Char* version,
                              const XML_Char* encoding, int standalone) {
  auto* document = static_cast<ExpatXml*>(user);
  if (document == nullptr || document->aborted_) {
    return;
  }
  try {
    if (version != nullptr) {
      document->version_ = version;
    }
    if (encoding != nullptr) {
      document->encoding_ = encoding;
    }
    // Expat passes -1 when the declaration has no standalone, so only an explicit 'no' (0) clears
    // the flag.
    document->standalone_ = standalone != 0;
  } catch (const std::exception& error) {
    document->Abort(error.what());
  }
}

}  // namespace mdf
