// Picks the output `-o` names and opens it before the device is touched:
// `-` is standard output, `udp://…` a UDP destination, a name with a
// counter and --segment a series of files, anything else a file.
#pragma once

#include "cli.h"
#include "output/output.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tsrec {

// What is wrong with the output options as given, for a usage error;
// empty when nothing is.
std::string outputProblem(const RecordOptions &options);

struct OutputOpening {
    std::unique_ptr<Output> output;
    std::string error;  // when there is no output: the message for the user
};

// `standardOutput`: the handle the stream goes to for `-o -` (a HANDLE on
// Windows, a file descriptor elsewhere), or -1 when there is none.
OutputOpening openOutput(const RecordOptions &options, std::intptr_t standardOutput);

}  // namespace tsrec
