/*
 * Builds an element by passing its tag to IXmlNode's constructor.
 */
#include "xml/xmlnode.h"

namespace mdf {

XmlNode::XmlNode(const std::string& tag) : IXmlNode(tag) {}

XmlNode::~XmlNode() = default;

}  // namespace mdf
