#pragma once
// The inside of the MDF input glue, shared by its two halves: opening and
// checking a file (open.cpp) and turning its bus-logging channel groups
// into bus records (records.cpp and the files it names).

#include <memory>
#include <string>

#include "app/mdf_input.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"

// The tool code of the data logger's maker: an accepted file carries it as
// its program identifier and as the "tool_id" of its file history.
constexpr char logger_tool_code[] = "CV";

// Handle of one open MDF input; owns the reader, which owns the stream
// buffer over the driver's input stream and the file's block tree.
class cMdfReader_t {
public:
    std::unique_ptr<mdf::MdfReader> reader;
    // Reads every data group through channel observers, also those the
    // decoder takes: the tests read each file both ways and compare the
    // records.
    bool observe_every_group = false;
    // Hands the records out as they are read and merged; else (the tests'
    // other road) the decoder reads the whole file before the first record
    // is handed out.
    bool stream_every_group = true;
    // The channels the key table does not map were reported: a file read
    // again whole reports them once.
    bool unmapped_reported = false;

    // Set when a list streamed with bounds ended out of order because a
    // bound a waiting group gave did not hold: the file is then streamed
    // again without bounds before it is read whole.
    bool bounds_broke = false;

    // How a list takes the records; a file whose list ended out of order is
    // taken anew by the next road.
    enum class road {
        streamed_bounded,  // streamed; a waiting group gives a bound
        streamed,  // streamed; a waiting group is read by a cursor of its own
        whole,  // read whole before the first record is handed out
    };
    // Every bus record of the file in time order, as a new list taken by
    // `how`. A streamed list that ends out of order before its first record
    // goes out is replaced at once by the next road's. Raises on any
    // failure, including data that could not be read to their end.
    bus_record_list* getIterator(road how = road::streamed_bounded);
};

// The library's log hook: forwards a message to the converter's logger by
// the severity map (trace and debug dropped; info, notice -> info; warning;
// error, critical, alert -> error; emergency -> fatal; anything above
// dropped).
void mdf_log_bridge(const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text);

// Inside a catch block of the glue's entry points: logs, at the info level
// and on a line of its own, why `step` failed (the exception's text), so
// that a refused file's cause reaches the log beside the driver's error line.
// A refused_file (fields.h) is logged at the error level as it stands;
// memory running out is noted for mdf_input_take_out_of_memory.
void mdf_log_failure_cause(const char* step) noexcept;
