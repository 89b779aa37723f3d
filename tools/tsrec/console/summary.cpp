/*
 * Builds the closing report as one string from a filled-in Summary and leaves the printing to the
 * caller. The duration, written bytes, packets and stream errors always appear; lines on dropped
 * and unwritten bytes follow only when those counts are above zero. The output's own lines come
 * last, unchanged.
 */
#include "console/summary.h"

#include "console/format.h"

#include <cstdio>
#include <sstream>

namespace tsrec {

std::string formatSummary(const Summary &s) {
    char rate[32];
    // A duration of zero gives a rate of 0 instead of a division by zero; 1000000 bytes in 4 s
    // give 2.00 Mbit/s.
    const double mbit = s.seconds > 0 ? static_cast<double>(s.writtenBytes) * 8.0 / s.seconds / 1e6 : 0.0;
    std::snprintf(rate, sizeof rate, "%.2f Mbit/s", mbit);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", s.seconds);

    const std::uint64_t errors = s.syncLosses + s.continuityErrors + s.transportErrors;
    std::ostringstream text;
    text << "recorded " << duration << " to " << s.destination << '\n'
         << "  written:        " << s.writtenBytes << " bytes (" << formatBytes(s.writtenBytes) << "), " << rate
         << " on average\n"
         << "  TS packets:     " << s.packets << '\n'
         << "  stream errors:  " << errors;
    if (errors > 0) {
        text << " (sync losses " << s.syncLosses << ", continuity errors " << s.continuityErrors
             << ", transport error flags " << s.transportErrors << ')';
    }
    text << '\n';
    // The gaps in ownGaps are mentioned only inside this block, so they show only together with
    // dropped bytes.
    if (s.droppedBytes > 0) {
        text << "  dropped:        " << s.droppedBytes << " bytes in " << s.droppedBatches
             << (s.droppedBatches == 1 ? " batch" : " batches") << ", " << s.slowOutput << " did not keep up";
        // The counters that break where bytes were dropped are tsrec's doing.
        if (s.ownGaps > 0)
            text << "; the " << s.ownGaps << (s.ownGaps == 1 ? " continuity gap" : " continuity gaps")
                 << " that left are not among the stream errors";
        text << '\n';
    }
    if (s.unwrittenBytes > 0) {
        text << "  not written:    " << s.unwrittenBytes << " bytes after "
             << (s.readerGone ? "the reader went away" : "the write error") << '\n';
    }
    text << s.details;
    return text.str();
}

}  // namespace tsrec
