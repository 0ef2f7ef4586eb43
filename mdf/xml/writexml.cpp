#include "xml/writexml.h"

namespace mdf {

WriteXml::~WriteXml() = default;

}  // namespace mdf
