// Reads an MDF file through the library's public interface and prints the
// number of data groups, channels and valid values it holds.
#include <cstdint>
#include <iostream>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"

// Exits with 2 on a wrong argument count, and with 1 when the file cannot be opened or read or
// yields no valid value. Otherwise it prints the three counts and exits with 0.
int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: mdf_consumer FILE\n";
        return 2;
    }
    mdf::MdfReader reader(argv[1]);
    // Only the block structure is read here; each group's samples are read in the loop below,
    // after its observers exist.
    if (!reader.IsOpen() || !reader.ReadEverythingButData()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    uint64_t nof_groups = 0;
    uint64_t nof_channels = 0;
    uint64_t nof_values = 0;
    for (mdf::IDataGroup* data_group : reader.GetHeader()->DataGroups()) {
        ++nof_groups;
        mdf::ChannelObserverList observers;
        // The observers must be attached before ReadData so that they collect the group's samples
        // as they are read.
        mdf::MakeDataGroupObservers(*data_group, observers);
        if (!reader.ReadData(*data_group)) {
            std::cerr << "cannot read the data of group " << nof_groups << "\n";
            return 1;
        }
        for (const auto& observer : observers) {
            // Null entries in the list are skipped and do not count as channels.
            if (!observer) {
                continue;
            }
            ++nof_channels;
            for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
                double value = 0.0;
                // A sample counts only when EngSampleValue reports a valid engineering value for
                // it.
                if (observer->EngSampleValue(sample, value)) {
                    ++nof_values;
                }
            }
        }
    }
    std::cout << "groups=" << nof_groups << " channels=" << nof_channels << " values=" << nof_values << "\n";
    return nof_values > 0 ? 0 : 1;
}
