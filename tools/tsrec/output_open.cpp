/*
 * Opens the output file, replacing an existing one only with --force, and words a failure for the
 * user: a hint at --force when the file exists, else the reason open() gave.
 */
#include "output_open.h"

#include "output_file.h"

namespace tsrec {

OutputOpening openOutput(const RecordOptions &options) {
    OutputOpening result;
    OutputFile::Opening opening = OutputFile::open(options.output, options.force);
    if (opening.status == OutputFile::Status::Exists) {
        result.error = options.output + " already exists; add --force to replace it";
    } else if (opening.status != OutputFile::Status::Opened) {
        result.error = "cannot write " + options.output + ": " + opening.error;
    } else {
        result.output = std::move(opening.file);
    }
    return result;
}

}  // namespace tsrec
