#include "app/mdf_input/pieces.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/mdf_input/decoder.h"
#include "app/mdf_input/reader.h"
#include "mdf/mdfreader.h"
#include "mdf/recordpiecereader.h"
#include "mdf/vlsdcursor.h"

namespace {

// Records per piece that a data group's reader hands to its decoder.
constexpr uint64_t piece_records = 2048;

// Blocks small enough for malloc: a group holds a piece of records.
constexpr size_t stream_arena_block = size_t{256} << 10;

// The records of one planned group while they are read a piece at a time:
// those decoded and not yet handed out, and the run handed out last. Their
// long data bytes live in two arenas in turn, each recycled once the run
// whose bytes it holds is released.
struct group_state {
    group_buffer in;
    bus_record_array out;
    bus_data_arena arenas[2] = {bus_data_arena(stream_arena_block), bus_data_arena(stream_arena_block)};
    int current = 0;
};

// One data group being read: its piece reader, its decoder, the cursors
// over its values that lie outside the records, and the records of its
// planned groups.
class data_group_reader {
public:
    // Streams the records, or, with `whole`, keeps them all with their
    // long data bytes in `arena`.
    data_group_reader(mdf::MdfReader& reader, std::shared_ptr<const file_plan> plan, size_t index, double start,
                      bus_data_arena* whole)
        : plan_(std::move(plan)), group_plan_(plan_->data_groups[index]), pieces_(reader, *group_plan_.data_group) {
        std::vector<group_buffer*> buffers;
        for (size_t i = 0; i < group_plan_.groups.size(); i++) {
            states_.push_back(std::make_unique<group_state>());
            group_state& state = *states_.back();
            state.in.arena = whole ? whole : &state.arenas[0];
            if (!whole) {
                state.in.records.reserve(static_cast<size_t>(piece_records));
                state.out.reserve(static_cast<size_t>(piece_records));
            }
            buffers.push_back(&state.in);
        }
        for (const mdf::IChannel* channel : group_plan_.cursors)
            cursors_.push_back(std::make_unique<mdf::VlsdCursor>(reader, *group_plan_.data_group, *channel));
        decoder_ = std::make_unique<record_decoder>(group_plan_, start, std::move(buffers), cursors_);
    }
    data_group_reader(const data_group_reader&) = delete;
    data_group_reader& operator=(const data_group_reader&) = delete;

    // Reads the next piece. Raises when the data cannot be read.
    void read_piece() {
        if (done_)
            return;
        if (failed_)
            throw std::runtime_error("Unable to read data");
        failed_ = true;  // until the piece is read
        const mdf::RecordPieceReader::State state = pieces_.ReadPiece(piece_records);
        decoder_->check();
        if (state == mdf::RecordPieceReader::State::kFailed)
            throw std::runtime_error("Unable to read data");
        if (state == mdf::RecordPieceReader::State::kEnd) {
            // The signal data behind the last value are checked as well.
            for (const std::unique_ptr<mdf::VlsdCursor>& cursor : cursors_)
                cursor->Finish();
            done_ = true;
        }
        failed_ = false;
    }
    void read_all() {
        while (!done_)
            read_piece();
    }
    [[nodiscard]] bool done() const { return done_; }
    // True the first time a failure of the data group is reported.
    bool report_failure() { return !std::exchange(reported_, true); }
    [[nodiscard]] size_t nof_groups() const { return states_.size(); }
    group_state& state(size_t group) { return *states_[group]; }

private:
    std::shared_ptr<const file_plan> plan_;
    const planned_data_group& group_plan_;
    mdf::RecordPieceReader pieces_;
    std::vector<std::unique_ptr<group_state>> states_;
    std::vector<std::unique_ptr<mdf::VlsdCursor>> cursors_;
    // Last, so that it leaves the data group first.
    std::unique_ptr<record_decoder> decoder_;
    bool done_ = false;
    bool failed_ = false;
    bool reported_ = false;
};

// The records of one planned group, in time order, as its data group is
// read: a run is the records decoded since the last one was handed out.
// With `check_order`, a record earlier than the one before it ends the
// source as out of order.
class group_source final : public bus_record_source {
public:
    group_source(std::shared_ptr<data_group_reader> reader, size_t group, bool check_order)
        : reader_(std::move(reader)), group_(group), check_order_(check_order) {}

    bus_record_run next_run() noexcept override {
        if (failed_ || out_of_order_)
            return {};
        try {
            group_state& state = reader_->state(group_);
            while (state.in.records.empty() && !reader_->done())
                reader_->read_piece();
            // The run handed out before is released, and its arena takes
            // the records decoded from now on.
            state.out.clear();
            state.arenas[1 - state.current].recycle();
            std::swap(state.in.records, state.out);
            state.current = 1 - state.current;
            state.in.arena = &state.arenas[state.current];
            if (check_order_ && !in_order(state.out)) {
                out_of_order_ = true;
                return {};
            }
            return {state.out.data(), state.out.data() + state.out.size()};
        } catch (...) {
            // Once per data group: its other groups fail alike.
            if (reader_->report_failure())
                mdf_log_failure_cause("Read records");
            failed_ = true;
            return {};
        }
    }
    [[nodiscard]] bool failed() const noexcept override { return failed_; }
    [[nodiscard]] bool out_of_order() const noexcept override { return out_of_order_; }

private:
    // True when the run goes on in time order from the records before it,
    // compared as the merge compares them.
    bool in_order(const bus_record_array& run) {
        for (const cBusMsgHelper_t& r : run) {
            if (seen_ && bus_time_earlier(r.time, previous_))
                return false;
            previous_ = r.time;
            seen_ = true;
        }
        return true;
    }

    std::shared_ptr<data_group_reader> reader_;
    size_t group_;
    bool check_order_;
    bool seen_ = false;
    double previous_ = 0.0;  // the time of the last record handed out
    bool failed_ = false;
    bool out_of_order_ = false;
};

}  // namespace

bus_record_list* stream_records(mdf::MdfReader& reader, std::shared_ptr<const file_plan> plan, double start) {
    std::vector<std::unique_ptr<bus_record_source>> sources;
    std::vector<std::shared_ptr<data_group_reader>> readers;
    for (size_t i = 0; i < plan->data_groups.size(); i++)
        readers.push_back(std::make_shared<data_group_reader>(reader, plan, i, start, nullptr));
    // One group's records are handed out in the order they come; the merge
    // of several needs each in time order.
    size_t nof_groups = 0;
    for (const std::shared_ptr<data_group_reader>& r : readers)
        nof_groups += r->nof_groups();
    for (const std::shared_ptr<data_group_reader>& r : readers)
        for (size_t g = 0; g < r->nof_groups(); g++)
            sources.push_back(std::make_unique<group_source>(r, g, nof_groups > 1));
    // Data groups without planned groups are read through before the first
    // record, so that their damage fails the file as a whole read does.
    for (const std::shared_ptr<data_group_reader>& r : readers)
        if (r->nof_groups() == 0)
            r->read_all();
    bus_record_list* list = bus_record_list_of(&sources, plan->empty_tail);
    if (!list)
        throw std::bad_alloc();
    if (bus_record_list_failed(list)) {
        bus_record_list_free(list);
        return nullptr;
    }
    return list;
}

whole_records read_whole(mdf::MdfReader& reader, const file_plan& plan, double start) {
    whole_records result;
    // The plan outlives the readers: it is only borrowed here.
    const std::shared_ptr<const file_plan> borrowed(&plan, [](const file_plan*) {});
    for (size_t i = 0; i < plan.data_groups.size(); i++) {
        data_group_reader data_group(reader, borrowed, i, start, &result.arena);
        data_group.read_all();
        for (size_t g = 0; g < data_group.nof_groups(); g++)
            result.groups.push_back(std::move(data_group.state(g).in.records));
    }
    result.empty_tail = plan.empty_tail;
    return result;
}
