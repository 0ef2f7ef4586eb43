#pragma once
// The converter tests link this stand-in for the MDF input glue. An input
// file is a small script, one statement a line:
//   info <serial> <session> <split>         file information (absent: all empty)
//   can <time> <channel> <id hex> <ide> <dir> <edl> <esi> <brs> <rtr> <dlc> <data hex|->
//   remote <time> <channel> <id hex> <ide> <dir> <dlc>
//   lin <time> <channel> <id hex> <dir> <data hex|->
//   kind <n> <time>                         a record of any other kind
//   fail-open                               mdf_input_open gives null
//   fail-records                            mdf_input_read_records gives null
//   fail-records-memory                     the same, and memory ran out
//                                           (mdf_input_take_out_of_memory)
//   out-of-order-after <n>                  mdf_input_read_records hands out n
//                                           records, then ends out of order
// A <time> is read by strtod, so nan and inf are times too. Unknown lines
// are ignored, so any other file content opens as an empty file without
// information.

#include <string>

namespace fake_mdf_input {

struct counters {
    int bridge_installs = 0;
    int opens = 0;  // handles handed out
    int closes = 0;  // handles closed
    int whole_reads = 0;  // lists of mdf_input_read_records_whole
};

counters& state();
void reset();

}  // namespace fake_mdf_input
