// `tsrec check FILE...`: reads recordings (any transport-stream file) and
// reports what is wrong with each (stream_analysis.h), as a table or JSON.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tsrec {

struct CheckOptions {
    std::vector<std::string> files;  // UTF-8 paths
    bool json = false;
    // Errors of priority 1 up to this (1 or 2) make the exit status 1.
    int failOn = 2;
    bool quiet = false;  // no report; only the exit status and what could not be read
};

// Checks every file, each on its own (one that cannot be read is said on
// `err` and the others are still checked); the report goes to `out`.
// Returns 0 when every file was read and none has errors at or above
// failOn's priority, else 1.
int checkFiles(const CheckOptions &options, std::ostream &out, std::ostream &err);

}  // namespace tsrec
