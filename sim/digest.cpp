/*
 * Keeps a running byte count and hash of delivered packets and writes them as one line whenever a
 * counted capture ends. DigestSet passes each event on to several writers, and each writer filters
 * by device and locks its own totals.
 */
#include "digest.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

// Each byte is mixed in before the multiplication, which wraps modulo 2^64. Zero bytes return the
// hash unchanged, so chained calls equal one call over the joined data.
std::uint64_t fnv1a64(const std::uint8_t *bytes, std::size_t size, std::uint64_t hash) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string digestLine(std::uint64_t bytes, std::uint64_t hash) {
    // The longest line is 6 + 20 + 9 + 16 = 51 characters, plus the terminator.
    char line[64];
    std::snprintf(line, sizeof line, "bytes=%" PRIu64 " fnv1a64=%016" PRIx64, bytes, hash);
    return line;
}

DigestWriter::DigestWriter(std::string path, int device) : path_(std::move(path)), device_(device) {}

void DigestWriter::delivered(int device, const Packet &packet) {
    if (!counts(device)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += packet.bytes.size();
    hash_ = fnv1a64(packet.bytes.data(), packet.bytes.size(), hash_);
}

void DigestWriter::captureEnded(int device) {
    if (counts(device)) write();
}

void DigestWriter::write() {
    // Held through the file work, so two writes can't share the temporary file.
    std::lock_guard<std::mutex> lock(mutex_);
    // Written whole to a new file, then moved over the old one, so a reader
    // never sees half a line.
    const std::string temporary = path_ + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "simencoder: cannot write the digest file %s\n", path_.c_str());
        return;
    }
    const std::string line = digestLine(bytes_, hash_) + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // fclose comes first so that it runs even after a short write; it also reports errors from
    // flushing the buffer.
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "simencoder: cannot write the digest file %s\n", path_.c_str());
        std::remove(temporary.c_str());
        return;
    }
    std::remove(path_.c_str());  // Windows' rename does not replace
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::fprintf(stderr, "simencoder: cannot write the digest file %s\n", path_.c_str());
    }
}

// writers_ has no lock, so adding must not overlap with deliveries.
void DigestSet::add(std::shared_ptr<DigestWriter> writer) {
    writer->write();
    writers_.push_back(std::move(writer));
}

void DigestSet::delivered(int device, const Packet &packet) {
    for (const auto &writer : writers_) writer->delivered(device, packet);
}

void DigestSet::captureEnded(int device) {
    for (const auto &writer : writers_) writer->captureEnded(device);
}

}  // namespace sim
