/*
 * Writes the recording to the standard output handle it is given, and leaves what differs between
 * systems to the sys functions. A write loops until the system has taken the whole buffer, or
 * stops with the count accepted so far and the reason.
 */
#include "output/stdout.h"

#include "output/system.h"

namespace tsrec {

bool StdoutOutput::isTerminal(std::intptr_t handle) { return sys::isTerminal(handle); }

std::string StdoutOutput::unusable(std::intptr_t handle) { return sys::unusableOutput(handle); }

WriteOutcome StdoutOutput::write(const std::uint8_t *data, std::size_t size) {
    WriteOutcome outcome;
    while (outcome.accepted < size) {
        std::size_t written = 0;
        std::string error;
        const sys::Wrote wrote =
            sys::writeSome(handle_, data + outcome.accepted, size - outcome.accepted, written, error);
        if (wrote == sys::Wrote::ReaderGone) {
            outcome.status = WriteOutcome::Status::ReaderGone;
            return outcome;
        }
        // A write that reports Some with nothing taken counts as failed too; trying it again could
        // loop forever.
        if (wrote == sys::Wrote::Failed || written == 0) {
            outcome.status = WriteOutcome::Status::Failed;
            outcome.error = wrote == sys::Wrote::Failed ? error : "it took nothing";
            return outcome;
        }
        outcome.accepted += written;
    }
    return outcome;
}

std::string StdoutOutput::writeFailure(const std::string &error, std::uint64_t writtenBytes) const {
    return "cannot write to standard output: " + error + "; recording stopped after " + std::to_string(writtenBytes) +
           " bytes";
}

}  // namespace tsrec
