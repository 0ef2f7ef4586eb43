// The MDF 3 block factory: the MDF 3 blocks that the block base makes
// without knowing their classes.
#include "mdf3/tx3block.h"
#include "mdfblock.h"

namespace mdf::detail {

std::unique_ptr<MdfBlock> CreateTx3Block() {
  return std::make_unique<Tx3Block>();
}

std::string Tx3Text(const MdfBlock& block) {
  const auto* tx = dynamic_cast<const Tx3Block*>(&block);
  return tx != nullptr ? tx->Text() : std::string();
}

}  // namespace mdf::detail
