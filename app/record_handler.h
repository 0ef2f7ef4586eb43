#pragma once
// The output interface of the converter: an object whose first member points
// to a table of three operations. The driver hands every input file's
// information and bus records to it; the ASC writer is its implementation.

#include "app/bus_record.h"

struct record_handler;

struct record_handler_ops {
    // One record, read-only and owned by the record list. True on success.
    bool (*on_record)(record_handler* handler, const cBusMsgHelper_t* record);
    // A new input file; `continuation` tells that it continues the previous
    // file of the same device. True on success.
    bool (*on_new_file)(record_handler* handler, const mdf_file_info* info, bool continuation);
    // The end of the current input file. `complete` tells that every record
    // of the file was read and handled: only then may the output of the file
    // replace an earlier one; otherwise the handler drops what it wrote for
    // the file. True on success.
    bool (*on_end_file)(record_handler* handler, bool complete);
};

struct record_handler {
    const record_handler_ops* ops;
};

// Installs the default table, whose operations do nothing and return false.
// False for a null handler.
bool record_handler_init_defaults(record_handler* handler);
bool record_handler_default_on_record(record_handler* handler, const cBusMsgHelper_t* record);
bool record_handler_default_on_new_file(record_handler* handler, const mdf_file_info* info, bool continuation);
bool record_handler_default_on_end_file(record_handler* handler, bool complete);
