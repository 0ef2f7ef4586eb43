#pragma once
// The converter's way into the MDF file library: plain functions that open
// one input file and check it, read its file information and its bus
// records, close it again, and forward the library's log messages to the
// converter's logger. No exception passes through them; failures are null
// results.

#include "app/bus_record.h"
#include "common/streams.h"

// Handle of one open MDF input.
class cMdfReader_t;

// Installs the bridge that carries the MDF library's log messages to the
// converter's logger. Called once, before the first file is opened.
void mdf_install_log_bridge();

// Opens and checks the MDF file read from `input`; null when the file is not
// one the converter accepts or cannot be read. The stream stays the
// caller's, must stay open and must not be used by anyone else until the
// handle is closed. `name` (null for none) names the input in the library's
// log messages, also those the library gives while the handle is open
// ("... File: <name>"); nothing is opened by it. A file whose data bytes
// channel is not a byte array is refused, the cause logged as an error.
cMdfReader_t* mdf_input_open(io_stream* input, const char* name = nullptr);

// Fills the serial number, start time, session and split of `info`; nothing
// happens when either argument is null.
void mdf_input_file_info(cMdfReader_t* reader, mdf_file_info* info);

// Every bus record of the file in time order; null on failure. The caller
// releases the list with bus_record_list_free. The records are read as they
// are handed out: when a group's records turn out not to come in time
// order, the list ends early (bus_record_list_out_of_order), and the
// records are to be taken anew from mdf_input_read_records_anew.
bus_record_list* mdf_input_read_records(cMdfReader_t* reader);
// Every bus record of the file in time order, for a file whose last list
// ended out of order, by the next road: when that list's records went out
// of order only because a waiting group's bound did not hold, streamed
// again with each waiting group read on its own (this list may end out of
// order too); else read whole (mdf_input_read_records_whole). Null on
// failure.
bus_record_list* mdf_input_read_records_anew(cMdfReader_t* reader);
// Every bus record of the file in time order, read whole before the first
// is handed out: for a file whose list ended out of order, in the order
// such a file has (each group merged in turn into the records before it,
// stably). Null on failure.
bus_record_list* mdf_input_read_records_whole(cMdfReader_t* reader);

// True when a read of the file's records passed over records that lie
// beyond their channel group's cycle count: the file's frames are then not
// all in the records handed out. Asked once every record was read; also
// true when it cannot be told. False for a null handle.
bool mdf_input_records_passed_over(cMdfReader_t* reader);

// True when memory ran out in the glue since the last file was opened or
// the last call; the answer is taken: the next call answers false.
bool mdf_input_take_out_of_memory();

// Closes the handle (null allowed). The input stream is not closed.
void mdf_input_close(cMdfReader_t* reader);

// The metadata texts of an open file: the header's, the bus sources' of the
// CAN and LIN groups, and the file history's with its tool fields.
struct mdf_metadata_record {
    short_string header_xml;
    short_string can_source_xml;
    short_string lin_source_xml;
    short_string history_xml;
    uint64_t history_time_ns;  // nanoseconds since 1970-01-01
    short_string history_comment;
    short_string tool_id;
    short_string tool_vendor;
    short_string tool_version;
};

// Collects the metadata texts of an open file; null for a null handle, a
// file without header metadata or file history metadata, or bus groups of
// one bus whose source metadata differ. Release it with
// mdf_metadata_record_free.
mdf_metadata_record* mdf_input_metadata(cMdfReader_t* reader);
// Releases the texts and the record; null is allowed.
void mdf_metadata_record_free(mdf_metadata_record* record);
