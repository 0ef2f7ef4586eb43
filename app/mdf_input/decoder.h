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

    // The records of the group at `index` are passed over by the read from
    // now on: they are read some other way (decode_record).
    void pass_over(size_t index) { passed_over_[index] = 1; }
    // The time of the last record the read decoded, in file order across
    // the groups (minus infinity before the first), and whether a record it
    // decoded was ever earlier than the one before it.
    [[nodiscard]] double last_time() const { return last_time_; }
    [[nodiscard]] bool stepped_back() const { return stepped_back_; }
    // The records of the group at `index` that the read has handed on.
    [[nodiscard]] uint64_t handed(size_t index) const { return handed_[index]; }
    // Decodes record `sample` of the group at `index`, read some other way,
    // as the read decodes it: none from its number of slots on. Raises when
    // a value cannot be read or memory runs out.
    void decode_record(size_t index, uint64_t sample, const uint8_t* record, uint64_t size) {
        if (sample < plan_.groups[index].nof_slots)
            decode(index, sample, record, size);
    }

private:
    // Decodes one record of the group at `index`; its time.
    double decode(size_t index, uint64_t sample, const uint8_t* record, uint64_t size);
    size_t group_of(uint64_t record_id);

    const planned_data_group& plan_;
    double start_;
    std::vector<group_buffer*> buffers_;
    std::vector<std::unique_ptr<mdf::VlsdCursor>>& cursors_;
    size_t last_ = 0;  // the group of the last record
    std::vector<uint64_t> handed_;  // per group, the records the read handed on
    std::vector<uint8_t> passed_over_;  // per group, 1 when its records are read some other way
    std::vector<uint8_t> record_;  // reused for a record the library reads
    std::vector<uint8_t> bytes_;  // reused for data bytes the library reads
    std::vector<uint8_t> value_;  // reused for data bytes of a cursor
    double last_time_ = -__builtin_inf();
    bool stepped_back_ = false;
    bool out_of_memory_ = false;
};
