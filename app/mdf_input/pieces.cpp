#include "app/mdf_input/pieces.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/mdf_input/decoder.h"
#include "app/mdf_input/reader.h"
#include "mdf/mdfreader.h"
#include "mdf/recordcursor.h"
#include "mdf/recordpiecereader.h"
#include "mdf/vlsdcursor.h"

namespace {

// Records per piece that a data group's reader hands to its decoder.
constexpr uint64_t piece_records = 2048;

// Blocks small enough for malloc: a group holds a piece of records.
constexpr size_t stream_arena_block = size_t{256} << 10;

// A group that waits for its next record while the other groups of its data
// group hold this many records decoded on the way (a rare kind of record,
// or a data group stored group after group) reads its records by a cursor
// of its own from then on: the others' records between need not be held.
constexpr size_t held_records_limit = 16 * static_cast<size_t>(piece_records);

// A group that waits while its data group's records have come in time order
// so far need not be read on its own: none of its records to come is
// earlier than the last record decoded, and the merge takes that as the
// group's bound. Should the others' records still pile up beyond this many
// (records at one time, the waiting group's turn at equal times), the group
// gives no more bounds and is read as though its data group were out of time
// order.
constexpr size_t waiting_held_limit = 4 * held_records_limit;

// Nor does a group give bounds once it lags behind its share of the records
// read (by the cycle counts) by more than half and this many records: its
// records are then stored elsewhere in the data group (a data group stored
// group after group), most likely at earlier times, and a bound would be
// found not to hold only when they come, after the records before them went
// out. A rare kind of record never lags by that many.
constexpr double lag_records = 64;

// Groups of a data group read by cursors of their own, at most: each cursor
// passes over the data group's records once, so the work stays a few passes
// over the data whatever the number of groups. The groups beyond wait for
// their records as before, holding the others' records.
constexpr size_t own_cursors_limit = 8;

// The records of one planned group while they are read a piece at a time:
// those decoded and not yet handed out, and the run handed out last. Their
// long data bytes live in two arenas in turn, each recycled once the run
// whose bytes it holds is released.
struct group_state {
    group_buffer in;
    bus_record_array out;
    bus_data_arena arenas[2] = {bus_data_arena(stream_arena_block), bus_data_arena(stream_arena_block)};
    int current = 0;
    // The cursor of a group read on its own, the sample of its next record,
    // and whether it has read its last one.
    std::unique_ptr<mdf::RecordCursor> cursor;
    uint64_t next_sample = 0;
    bool own_done = false;
};

// One data group being read: its piece reader, its decoder, the cursors
// over its values that lie outside the records, and the records of its
// planned groups. The piece reader reads the whole data once, with every
// check; a group read on its own takes its records from a cursor of its own
// instead, and the piece reader passes them over.
class data_group_reader {
public:
    // Streams the records, or, with `whole`, keeps them all with their
    // long data bytes in `arena`. With `bounds_broke`, a waiting group may
    // give its bound (bounded()); the flag is set when a bound given turns
    // out not to hold.
    data_group_reader(mdf::MdfReader& reader, std::shared_ptr<const file_plan> plan, size_t index, double start,
                      bus_data_arena* whole, bool* bounds_broke = nullptr)
        : reader_(reader),
          plan_(std::move(plan)),
          group_plan_(plan_->data_groups[index]),
          pieces_(reader, *group_plan_.data_group),
          bounds_broke_(bounds_broke) {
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
        cursor_group_.assign(cursors_.size(), SIZE_MAX);
        for (size_t g = 0; g < group_plan_.groups.size(); g++)
            for (const planned_field& f : group_plan_.groups[g].fields)
                if (f.read == field_read::signal_data || f.read == field_read::vlsd_group)
                    cursor_group_[f.cursor] = g;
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
            // The signal data behind the last value are checked as well; a
            // group read on its own checks its values when it ends.
            for (size_t c = 0; c < cursors_.size(); c++)
                if (cursor_group_[c] >= states_.size() || !states_[cursor_group_[c]]->cursor)
                    cursors_[c]->Finish();
            done_ = true;
        }
        failed_ = false;
    }
    void read_all() {
        while (!done_)
            read_piece();
    }
    [[nodiscard]] bool done() const { return done_; }

    // The records the groups other than `group` hold, decoded on the way.
    [[nodiscard]] size_t held_by_others(size_t group) const {
        size_t held = 0;
        for (size_t g = 0; g < states_.size(); g++)
            if (g != group && !states_[g]->cursor)
                held += states_[g]->in.records.size();
        return held;
    }
    // True while a waiting group may give a bound instead of being read on
    // its own: bounds are taken and the records have come in time order.
    [[nodiscard]] bool bounded() const { return bounds_broke_ && !unbounded_ && !decoder_->stepped_back(); }
    // Reads as though the records had gone back in time: no more bounds.
    // Those given hold as long as the records they cover come at or after
    // them.
    void stop_bounds() { unbounded_ = true; }
    // The bound of a group that waits now: the time of the last record
    // decoded.
    [[nodiscard]] double bound() const { return decoder_->last_time(); }
    // Notes that a record came before the bound its group gave: records
    // may have been handed out out of order.
    void break_bounds() { *bounds_broke_ = true; }
    // True when the group has read fewer than half the records its share of
    // the records read so far would give it, by more than lag_records.
    [[nodiscard]] bool lags(size_t group) const {
        uint64_t read = 0, total = 0;
        for (size_t g = 0; g < states_.size(); g++) {
            const uint64_t slots = group_plan_.groups[g].nof_slots;
            read += std::min(decoder_->handed(g), slots);
            total += slots;
        }
        if (total == 0)
            return false;
        const uint64_t slots = group_plan_.groups[group].nof_slots;
        const double share = static_cast<double>(slots) * (static_cast<double>(read) / static_cast<double>(total));
        return static_cast<double>(std::min(decoder_->handed(group), slots)) + lag_records < share / 2;
    }

    // True when the group, waiting for its next record, is to be read on its
    // own: the other groups hold too many records decoded on the way. Raises
    // when the data cannot be read.
    bool read_on_own(size_t group) {
        if (done_ || own_cursors_ >= own_cursors_limit || cannot_own_)
            return false;
        if (held_by_others(group) < held_records_limit)
            return false;
        group_state& state = *states_[group];
        try {
            state.cursor = std::make_unique<mdf::RecordCursor>(reader_, *group_plan_.data_group,
                                                               group_plan_.groups[group].record_id);
        } catch (const std::invalid_argument&) {
            // A data group no cursor reads (no record ids): the group waits
            // for its records in the read.
            cannot_own_ = true;
            return false;
        }
        own_cursors_++;
        decoder_->pass_over(group);
        // The records the read handed on already are passed over.
        const uint64_t handed = decoder_->handed(group);
        while (state.next_sample < handed && state.cursor->Skip())
            state.next_sample++;
        if (state.next_sample < handed)
            throw std::runtime_error("Unable to read data");
        return true;
    }
    // Reads the next piece of a group read on its own, through its cursor.
    // At its end, the data group's read is finished too when no group takes
    // its records any more, so that the data are checked as a whole. Raises
    // when the data cannot be read.
    void read_own(size_t group) {
        group_state& state = *states_[group];
        const uint64_t slots = group_plan_.groups[group].nof_slots;
        for (uint64_t n = 0; n < piece_records && !state.own_done; n++) {
            if (state.next_sample >= slots || !state.cursor->Next(record_)) {
                state.own_done = true;
                finish_values(group);
                break;
            }
            decoder_->decode_record(group, state.next_sample, record_.data(), record_.size());
            state.next_sample++;
        }
        if (state.own_done && own_cursors_ == states_.size())
            read_all();
    }
    // True the first time a failure of the data group is reported.
    bool report_failure() { return !std::exchange(reported_, true); }
    [[nodiscard]] size_t nof_groups() const { return states_.size(); }
    group_state& state(size_t group) { return *states_[group]; }

private:
    // Checks the signal data behind the last value of the group's
    // variable-length channels.
    void finish_values(size_t group) {
        for (size_t c = 0; c < cursors_.size(); c++)
            if (cursor_group_[c] == group)
                cursors_[c]->Finish();
    }

    mdf::MdfReader& reader_;
    std::shared_ptr<const file_plan> plan_;
    const planned_data_group& group_plan_;
    mdf::RecordPieceReader pieces_;
    std::vector<std::unique_ptr<group_state>> states_;
    std::vector<std::unique_ptr<mdf::VlsdCursor>> cursors_;
    // Last, so that it leaves the data group first.
    std::unique_ptr<record_decoder> decoder_;
    std::vector<size_t> cursor_group_;  // per cursor, the group whose values it reads
    std::vector<uint8_t> record_;  // reused for a record a cursor reads
    bool* bounds_broke_;
    bool unbounded_ = false;
    size_t own_cursors_ = 0;
    bool cannot_own_ = false;
    bool done_ = false;
    bool failed_ = false;
    bool reported_ = false;
};

// The records of one planned group, in time order, as its data group is
// read, or, once the group is read on its own, as its cursor reads them: a
// run is the records decoded since the last one was handed out. With
// `check_order`, a record earlier than the one before it ends the source as
// out of order.
class group_source final : public bus_record_source {
public:
    group_source(std::shared_ptr<data_group_reader> reader, size_t group, bool check_order)
        : reader_(std::move(reader)), group_(group), check_order_(check_order) {}

    bus_record_run next_run() noexcept override {
        waiting_ = false;
        if (failed_ || out_of_order_)
            return {};
        try {
            group_state& state = reader_->state(group_);
            bool read = false;
            while (state.in.records.empty() && !state.cursor && !reader_->done()) {
                if (reader_->bounded()) {
                    // The group waits, with a bound, once it has read a
                    // piece: each time it is asked it moves on, and the
                    // others' records of that piece go out before the next
                    // is read, while they are still in the cache.
                    if (reader_->held_by_others(group_) >= waiting_held_limit || reader_->lags(group_)) {
                        reader_->stop_bounds();
                        continue;
                    }
                    if (read) {
                        bound_ = reader_->bound();
                        bound_given_ = true;
                        waiting_ = true;
                        break;
                    }
                    reader_->read_piece();
                    read = true;
                } else if (!reader_->read_on_own(group_)) {
                    reader_->read_piece();
                }
            }
            if (state.cursor && state.in.records.empty())
                reader_->read_own(group_);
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
            // The first record after a wait keeps the bound given, and the
            // records after it follow it in time order.
            if (bound_given_ && !state.out.empty()) {
                bound_given_ = false;
                if (bus_time_earlier(state.out.front().time, bound_)) {
                    reader_->break_bounds();
                    out_of_order_ = true;
                    return {};
                }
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
    [[nodiscard]] bool waiting(double* bound) const noexcept override {
        if (waiting_)
            *bound = bound_;
        return waiting_;
    }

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
    bool waiting_ = false;  // the last run was empty for now, with `bound_`
    bool bound_given_ = false;  // a bound was given, and no record came since
    double bound_ = 0.0;  // the last bound given
};

}  // namespace

bus_record_list* stream_records(mdf::MdfReader& reader, std::shared_ptr<const file_plan> plan, double start,
                                bool* bounds_broke) {
    std::vector<std::unique_ptr<bus_record_source>> sources;
    std::vector<std::shared_ptr<data_group_reader>> readers;
    for (size_t i = 0; i < plan->data_groups.size(); i++)
        readers.push_back(std::make_shared<data_group_reader>(reader, plan, i, start, nullptr, bounds_broke));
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
