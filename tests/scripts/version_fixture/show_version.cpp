// The version lines as the converter's -v prints them.
#include <cstdio>

#include "version.h"

void show_version() {
    std::printf("Version: %s\n", CORVANE_VERSION);
    std::printf("Build date: %s\n", CORVANE_BUILD_DATE);
    std::printf("GIT SHA: %s%s\n", CORVANE_GIT_REVISION, CORVANE_GIT_REVISION_SUFFIX);
}
