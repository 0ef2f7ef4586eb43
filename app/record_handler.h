#pragma once
// The output interface of the converter: an object whose first member points
// to a table of three operations. The driver hands every input file's
// information and bus records to it; the ASC writer is its implementation.

#include "app/bus_record.h"

struct record_handler;

// How the current input file ends (on_end_file).
enum record_end : int {
    // Not every record of the file was read and handled: the handler drops
    // what it wrote for the file, and an earlier output stays.
    record_end_incomplete = 0,
    // The output of the file replaces an earlier one.
    record_end_complete = 1,
    // As complete, and the output is on the storage device before the
    // operation returns true: the input is deleted next.
    record_end_durable = 2,
};

struct record_handler_ops {
    // One record, read-only and owned by the record list. True on success.
    bool (*on_record)(record_handler* handler, const cBusMsgHelper_t* record);
    // A new input file; `continuation` tells that it continues the previous
    // file of the same device. True on success.
    bool (*on_new_file)(record_handler* handler, const mdf_file_info* info, bool continuation);
    // The end of the current input file, as `end` tells. True on success.
    bool (*on_end_file)(record_handler* handler, record_end end);
};

struct record_handler {
    const record_handler_ops* ops;
};

// Installs the default table, whose operations do nothing and return false.
// False for a null handler.
bool record_handler_init_defaults(record_handler* handler);
bool record_handler_default_on_record(record_handler* handler, const cBusMsgHelper_t* record);
bool record_handler_default_on_new_file(record_handler* handler, const mdf_file_info* info, bool continuation);
bool record_handler_default_on_end_file(record_handler* handler, record_end end);
