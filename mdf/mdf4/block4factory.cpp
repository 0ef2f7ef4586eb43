// The MDF 4 block factory: the one place that turns the id of a data block
// or data list found in a file into a new, unread block of its MDF 4 class.
#include "datalistblock.h"
#include "mdf4/di4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/ld4block.h"
#include "mdf4/rd4block.h"
#include "mdf4/ri4block.h"
#include "mdf4/rv4block.h"
#include "mdf4/sd4block.h"
#include "mdf4/sr4block.h"

namespace mdf::detail {

std::unique_ptr<MdfBlock> CreateDataListEntry(const std::string& id) {
  if (id == "DT") return std::make_unique<Dt4Block>();
  if (id == "DZ") return std::make_unique<Dz4Block>();
  if (id == "DV") return std::make_unique<Dv4Block>();
  if (id == "DI") return std::make_unique<Di4Block>();
  if (id == "RD") return std::make_unique<Rd4Block>();
  if (id == "RV") return std::make_unique<Rv4Block>();
  if (id == "RI") return std::make_unique<Ri4Block>();
  if (id == "SD") return std::make_unique<Sd4Block>();
  if (id == "DL") return std::make_unique<Dl4Block>();
  if (id == "LD") return std::make_unique<Ld4Block>();
  if (id == "HL") return std::make_unique<Hl4Block>();
  if (id == "SR") return std::make_unique<Sr4Block>();
  return {};
}

}  // namespace mdf::detail
