// Picks the output `-o` names and opens it before the device is touched.
#pragma once

#include "cli.h"
#include "output.h"

#include <memory>
#include <string>

namespace tsrec {

struct OutputOpening {
    std::unique_ptr<Output> output;
    std::string error;  // when there is no output: the message for the user
};

OutputOpening openOutput(const RecordOptions &options);

}  // namespace tsrec
