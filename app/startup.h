#pragma once
// The converter's start-up: parse the command line, create the ASC writer
// and the conversion driver, convert every input, and return the exit code.

int corvane_run(int argc, char** argv);
