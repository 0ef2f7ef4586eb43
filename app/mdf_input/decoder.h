#pragma once
// The decoder: the sample observer of one data group that turns each record
// of its planned channel groups into a completed bus record as the record
// is read.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/mdf_input/plan.h"
#include "mdf/isampleobserver.h"
#include "mdf/vlsdcursor.h"

// Where the records of one planned group go as they are decoded.
struct group_buffer {
    bus_record_array records;  // decoded and not yet handed out
    bus_data_arena* arena = nullptr;  // where the long data bytes of `records` go
};

class record_decoder final : public mdf::ISampleObserver {
public:
    // Decodes the records of `plan`'s groups into `buffers` (one per
    // planned group, in the plan's order), with the values that lie outside
    // the records from `cursors` (one per variable-length channel of the
    // plan). All of them must outlive the decoder.
    record_decoder(const planned_data_group& plan, double start, std::vector<group_buffer*> buffers,
                   std::vector<std::unique_ptr<mdf::VlsdCursor>>& cursors);
    ~record_decoder() override;

    bool OnRecords(const Records& records, uint64_t& handed) override;

    // Raises std::bad_alloc when a record could not be stored (the read was
    // then stopped).
    void check() const;

private:
    // Decodes one record of the group at `index`.
    void decode(size_t index, uint64_t sample, const uint8_t* record, uint64_t size);
    size_t group_of(uint64_t record_id);

    const planned_data_group& plan_;
    double start_;
    std::vector<group_buffer*> buffers_;
    std::vector<std::unique_ptr<mdf::VlsdCursor>>& cursors_;
    size_t last_ = 0;  // the group of the last record
    std::vector<uint8_t> record_;  // reused for a record the library reads
    std::vector<uint8_t> bytes_;  // reused for data bytes the library reads
    std::vector<uint8_t> value_;  // reused for data bytes of a cursor
    bool out_of_memory_ = false;
};
