/*
 * Reads, one at a time, the records of one record ID from an MDF 4 data group, through a read
 * cache over the reader's shared file. The constructor checks four things: the file is open, the
 * group is MDF 4, it has record IDs, and it holds a channel group of that ID. After that, Next
 * copies each following record of that ID and Skip passes one by.
 */
#include "mdf/recordcursor.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "mdf4/dg4block.h"
#include "mdf4/readcache.h"

namespace mdf {

RecordCursor::RecordCursor(MdfReader& reader, IDataGroup& data_group,
                           uint64_t record_id)
    : file_(reader.file_), record_id_(record_id) {
  if (!reader.IsOpen() || !file_) {
    throw std::invalid_argument("The file is not open");
  }
  const auto* dg = dynamic_cast<const detail::Dg4Block*>(&data_group);
  if (dg == nullptr) {
    throw std::invalid_argument("Not an MDF 4 data group");
  }
  if (dg->RecordIdSize() == 0) {
    throw std::invalid_argument("The data group has no record IDs");
  }
  if (data_group.GetChannelGroup(record_id) == nullptr) {
    throw std::invalid_argument(
        "The data group has no channel group of record ID " +
        std::to_string(record_id));
  }
  cache_ = std::make_unique<detail::ReadCache>(dg, *file_);
  if (cache_->Failed()) {
    throw std::runtime_error(cache_->Error());
  }
}

RecordCursor::~RecordCursor() = default;

bool RecordCursor::Next(std::vector<uint8_t>& record) {
  uint64_t size = 0;
  // The largest limit keeps the whole record in record; the record's size is not passed on.
  return cache_->NextRecordOf(record_id_, std::numeric_limits<uint64_t>::max(),
                              record, size);
}

bool RecordCursor::Skip() {
  uint64_t size = 0;
  // A limit of 0 keeps none of the record's bytes, so the record is only passed over into none_.
  return cache_->NextRecordOf(record_id_, 0, none_, size);
}

}  // namespace mdf
