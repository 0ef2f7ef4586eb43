// The MDF 4 block factory: the one place that turns the id of a data block
// or data list found in a file into a new, unread block of its MDF 4 class,
// and that makes the text and comment blocks of the block base.
#include "datalistblock.h"
#include "mdf4/di4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/ld4block.h"
#include "mdf4/md4block.h"
#include "mdf4/rd4block.h"
#include "mdf4/ri4block.h"
#include "mdf4/rv4block.h"
#include "mdf4/sd4block.h"
#include "mdf4/sr4block.h"
#include "mdf4/tx4block.h"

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

std::unique_ptr<MdfBlock> CreateTx4Block(const std::string& text) {
  return std::make_unique<Tx4Block>(text);
}

std::unique_ptr<MdfBlock> CreateMd4Block() {
  return std::make_unique<Md4Block>();
}

std::unique_ptr<MdfBlock> CreateMd4Block(const std::string& text) {
  return std::make_unique<Md4Block>(text);
}

Md4Block* AsMd4Block(MdfBlock* block) { return dynamic_cast<Md4Block*>(block); }

std::string Tx4Text(const MdfBlock& block) {
  const auto* tx = dynamic_cast<const Tx4Block*>(&block);
  return tx != nullptr ? tx->Text() : std::string();
}

std::string Tx4ShortText(const MdfBlock& block) {
  const auto* tx = dynamic_cast<const Tx4Block*>(&block);
  return tx != nullptr ? tx->ShortText() : std::string();
}

}  // namespace mdf::detail
