// Input glue of a build without MDF reading: every input file is refused
// with an error line, so the walk, the output folders and the exit codes
// still behave as in a full build.
#include "app/mdf_input.h"

#include "common/log.h"

class cMdfReader_t {};

void mdf_install_log_bridge() {}

cMdfReader_t* mdf_input_open(io_stream*) {
    if (log_enabled(log_level_error))
        log_write(log_level_error, nullptr, "MDF reading is not available in this build");
    return nullptr;
}

void mdf_input_file_info(cMdfReader_t*, mdf_file_info*) {}

bus_record_list* mdf_input_read_records(cMdfReader_t*) { return nullptr; }

void mdf_input_close(cMdfReader_t* reader) { delete reader; }
