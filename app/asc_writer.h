#pragma once
// The ASC writer: the record handler that writes every input file's bus
// records as two ASC text trace logs, "<output base>_CAN.asc" and
// "<output base>_LIN.asc". Each log gets a header before its first frame
// (the date of that frame and the time base, the frame's whole seconds), one
// line per CAN data or remote frame or per LIN frame, and a footer when the
// file ends; a log that received no frame is removed again.

#include <cstdint>

#include "app/record_handler.h"
#include "common/file_system.h"
#include "common/streams.h"
#include "common/strings.h"

// One output log of the current input file.
struct asc_bus_log {
    io_stream* stream;  // the open log, or null
    short_string path;  // relative to the writer's output file system
    bool header_written;  // a frame went out; the log stays on disk
    double time_base;  // seconds subtracted from every record time; NaN before the header
};

struct asc_writer {
    record_handler handler;  // first member: the writer's operation table
    file_system* output_fs;  // not owned
    asc_bus_log can;
    asc_bus_log lin;
    short_string line;  // the text being written, reused for every line
};

// Payload length in bytes of a CAN FD data length code (taken modulo 16).
int can_dlc_to_length(uint32_t code);

// A writer over the output file system (not owned), as a record handler;
// null when memory runs out.
record_handler* asc_writer_new(file_system* output_fs);
// Closes a log that is still open (no footer, no removal) and frees the
// writer; null is ignored.
void asc_writer_free(record_handler* writer);

// The writer's operations; each returns false for a null writer.
bool asc_writer_on_new_file(record_handler* writer, const mdf_file_info* info, bool continuation);
bool asc_writer_on_record(record_handler* writer, const cBusMsgHelper_t* record);
bool asc_writer_on_end_file(record_handler* writer);
