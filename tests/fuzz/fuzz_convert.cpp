// Feeds arbitrary bytes through the converter's whole MDF road: the input
// glue opens them from a memory stream (reader front, identification block,
// file object and every read step up to the channels, the acceptance
// checks), reads the file information and then every bus record (the plan
// of the groups and fields, the first pass over the times, each data group
// read a piece at a time into the decoder with the values outside the
// records through the forward cursors, or the whole read, and the merge by
// time), and closes the handle. Every record handed out is
// touched, so a record that points outside its data shows up under the
// sanitizers. Nothing may crash, hang or leak; a refused or damaged input
// simply gives a null handle or a null list.
#include "app/bus_record.h"
#include "app/mdf_input.h"
#include "common/log.h"
#include "common/streams.h"
#include "common/strings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Reads every field of the record, so the sanitizers see a record whose data
// bytes are not what they claim.
uint64_t touch(const cBusMsgHelper_t* record) {
  uint64_t sum =
      record->channel + record->id + static_cast<uint64_t>(record->kind);
  const char* data = short_string_data(&record->data);
  const int64_t length = short_string_length(&record->data);
  for (int64_t i = 0; i < length; ++i) sum += static_cast<uint8_t>(data[i]);
  return sum + (record->time == record->time ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    // The library's messages go through the converter's bridge; the logger
    // stays quiet so that the run is not drowned in expected failures.
    log_set_level(log_level_none);
    mdf_install_log_bridge();
    return true;
  }();
  (void)once;

  io_stream* input = memory_stream_new();
  if (!input) return 0;
  if (size && io_stream_write(input, data, size) != static_cast<int64_t>(size))
    std::abort();
  io_stream_seek(input, 0, 0);

  if (cMdfReader_t* reader = mdf_input_open(input)) {
    mdf_file_info info{};
    mdf_input_file_info(reader, &info);
    // As the driver takes them: a list that ends out of order is followed
    // by the records taken anew (streamed again, then read whole).
    bus_record_list* records = mdf_input_read_records(reader);
    for (int round = 0; records && round < 3; round++) {
      uint64_t sum = 0;
      while (const cBusMsgHelper_t* record = bus_record_list_next(records))
        sum += touch(record);
      // Keeps the loop from being optimised away.
      if (sum == 0x5EED5EED5EED5EEDull) std::abort();
      const bool again = bus_record_list_out_of_order(records);
      bus_record_list_free(records);
      records = nullptr;
      if (again && round < 2) records = mdf_input_read_records_anew(reader);
    }
    mdf_file_info_destroy(&info);
    mdf_input_close(reader);
  }
  io_stream_close(input);
  return 0;
}
