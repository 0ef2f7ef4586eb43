#include "writexml.h"

namespace mdf {

WriteXml::~WriteXml() = default;

}  // namespace mdf
