#pragma once
// The ASC writer: the record handler that writes every input file's bus
// records as two ASC text trace logs, "<output base>_CAN.asc" and
// "<output base>_LIN.asc". Each log gets a header before its first frame
// (the date of that frame and the time base, the frame's whole seconds), one
// line per CAN data or remote frame or per LIN frame, and a footer when the
// file ends; a log that received no frame is removed again.
//
// Each log is written to a new file beside its path and renamed over the
// path only when the input file was converted completely, so a failed
// conversion leaves the logs of an earlier run as they were, and a link
// planted at a log's path is replaced rather than written through. Both
// files are finished and closed before either is renamed, so that a failure
// in the second one does not leave the first one's new log beside the
// second one's earlier log. Until then the files are kept for the signal
// handler of app/interrupt.h, which removes them when the run is ended.

#include <cstdint>

#include "app/record_handler.h"
#include "common/file_system.h"
#include "common/streams.h"
#include "common/strings.h"

// One output log of the current input file.
struct asc_bus_log {
    io_stream* stream;  // the open log, or null
    short_string path;  // relative to the writer's output file system
    short_string temporary;  // the file being written until the log is complete
    bool header_written;  // a frame went out; the log stays on disk
    bool closed;  // the temporary file is complete and closed, waiting to be renamed
    int interrupt_slot;  // where the signal handler keeps the temporary file; -1 none
    double time_base;  // seconds subtracted from every record time; NaN before the header
    const short_string* input;  // the writer's input path, named in its messages
};

struct asc_writer {
    record_handler handler;  // first member: the writer's operation table
    file_system* output_fs;  // not owned
    asc_bus_log can;
    asc_bus_log lin;
    short_string line;  // the text being written, reused for every line
    short_string input;  // the current input file's path, for messages
};

// Payload length in bytes of a CAN FD data length code (taken modulo 16).
inline int can_dlc_to_length(uint32_t code) {
    static constexpr int lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return lengths[code % 16];
}

// A writer over the output file system (not owned), as a record handler;
// null when memory runs out.
record_handler* asc_writer_new(file_system* output_fs);
// Closes a log that is still open (no footer) and removes the file it was
// written to, then frees the writer; null is ignored.
void asc_writer_free(record_handler* writer);

// The writer's operations; each returns false for a null writer.
bool asc_writer_on_new_file(record_handler* writer, const mdf_file_info* info, bool continuation);
bool asc_writer_on_record(record_handler* writer, const cBusMsgHelper_t* record);
// Complete or durable: the logs go in place (see above), durable ones
// synced to disk with their folder; else they are dropped.
bool asc_writer_on_end_file(record_handler* writer, record_end end);
