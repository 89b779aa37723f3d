/*
 * Decides from the received byte count whether a reported removal concerns the device being
 * recorded. A report only queues another device's name or opens a suspicion; the next check turns
 * queued names into notes and settles the suspicion by how long data has stopped or kept coming.
 * Both must be given times from the same clock.
 */
#include "console/device_removal.h"

#include "console/format.h"
namespace tsrec {

void DeviceRemoval::removed(const std::string &name, double elapsed) {
    if (name != device_) {
        others_.push_back(name);
        return;
    }
    // A repeated report keeps the first start time, so it cannot postpone the verdict.
    if (suspected_) return;
    suspected_ = true;
    suspectedSince_ = elapsed;
    lastData_ = elapsed;
}

DeviceRemoval::Verdict DeviceRemoval::check(double elapsed, std::uint64_t receivedBytes) {
    Verdict verdict;
    for (const std::string &name : others_) {
        if (told_.insert(name).second)
            verdict.notes.push_back("a device named " + shownName(name) + " was removed; still recording from " +
                                    shownName(device_));
    }
    others_.clear();

    const bool moved = bytesKnown_ && receivedBytes != lastBytes_;
    lastBytes_ = receivedBytes;
    bytesKnown_ = true;
    if (!suspected_) return verdict;
    if (moved) lastData_ = elapsed;
    // With seconds_ at 3 and a removal at 10, data last seen at 11 means ended at 14, while data
    // still arriving at 13 clears the suspicion.
    if (elapsed - lastData_ >= seconds_) {
        verdict.ended = true;
    } else if (lastData_ - suspectedSince_ >= seconds_) {
        // Data for as long again after the removal: another unit went.
        suspected_ = false;
        if (told_.insert(device_).second)
            verdict.notes.push_back("a device named " + shownName(device_) +
                                    " was removed, but the one recorded is still streaming; recording goes on");
    }
    return verdict;
}

std::vector<std::string> DeviceRemoval::undecidedAtEnd() {
    std::vector<std::string> notes;
    if (suspected_ && told_.insert(device_).second)
        notes.push_back("a device named " + shownName(device_) +
                        " was removed shortly before the end, but the one recorded stopped normally");
    suspected_ = false;
    return notes;
}

}  // namespace tsrec
