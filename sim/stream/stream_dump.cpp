// Writes passes of the looped stream to a file, as fast as it can, so the
// result can be checked with ffmpeg, ffprobe or tsreport.
//
//   tsr_stream_dump [--input FILE.ts] [--chunk N] OUTPUT PASSES
//   tsr_stream_dump --format
//   tsr_stream_dump --read-format FILE.ts
//
// Without --input it loops the built-in sample. --chunk takes N packets at a
// time (default 7, so takes straddle the splice between passes). --format
// prints how the built-in sample is said to be encoded, one key=value a line;
// --read-format the same as read from FILE.ts by readStreamFormat.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "looped_stream.h"
#include "sample.h"
#include "stream_format.h"

namespace {

// Status 2 marks a bad command line; main returns 1 when a file cannot be read, understood or
// written.
int usage() {
    std::cerr << "usage: tsr_stream_dump [--input FILE.ts] [--chunk N] OUTPUT PASSES\n"
                 "       tsr_stream_dump --format\n"
                 "       tsr_stream_dump --read-format FILE.ts\n";
    return 2;
}

// Accepts the text only when strtoull used it up to its end and the value is not zero, so "7x", an
// empty string and "0" are all refused. *out is written only on success.
bool parseCount(const char *text, unsigned long long *out) {
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || v == 0) return false;
    *out = v;
    return true;
}

// Both --format and --read-format print through here, so what the built-in sample is said to be
// and what is read from a file can be compared line by line.
int printFormat(const sim::SampleFormat &f) {
    std::cout << "width=" << f.width << "\nheight=" << f.height << "\nfps=" << f.framesPerSecond
              << "\nvideo_bitrate=" << f.videoBitrate << "\nbframes=" << (f.bFrames ? 1 : 0)
              << "\ncabac=" << (f.cabac ? 1 : 0) << "\naudio_bitrate=" << f.audioBitrate
              << "\nsample_rate=" << f.audioSampleRate << "\nchannels=" << f.audioChannels << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--format") == 0) return printFormat(sim::kSampleFormat);
    if (argc == 3 && std::strcmp(argv[1], "--read-format") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        try {
            // Built before the format is read for two reasons: its constructor throws
            // invalid_argument on bytes that are not a loopable stream, an empty read included,
            // and its loop duration is the length in seconds over which readStreamFormat spreads
            // the bytes to get bitrates.
            const sim::LoopedStream stream(bytes.data(), bytes.size());
            std::string why;
            const auto format = sim::readStreamFormat(
                bytes.data(), bytes.size(), std::chrono::duration<double>(stream.loopDuration()).count(), why);
            if (!format) {
                std::cerr << "tsr_stream_dump: " << argv[2] << ": " << why << "\n";
                return 1;
            }
            return printFormat(*format);
        } catch (const std::invalid_argument &e) {
            std::cerr << "tsr_stream_dump: " << e.what() << "\n";
            return 1;
        }
    }
    std::string input;
    unsigned long long chunk = 7;
    std::vector<const char *> positional;
    // An option given last, without its value, fails the i + 1 < argc test and falls through to
    // the '-' branch, which prints the usage. A lone "-" is taken as a positional argument.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--input") == 0 && i + 1 < argc) {
            input = argv[++i];
        } else if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
            if (!parseCount(argv[++i], &chunk)) return usage();
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage();
        } else {
            positional.push_back(argv[i]);
        }
    }
    unsigned long long passes = 0;
    // Checked only after the whole command line is read, so options may stand before, between or
    // after OUTPUT and PASSES.
    if (positional.size() != 2 || !parseCount(positional[1], &passes)) return usage();

    std::vector<std::uint8_t> source;
    if (!input.empty()) {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            std::cerr << "tsr_stream_dump: cannot read " << input << "\n";
            return 1;
        }
        source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        const sim::ByteView sample = sim::sampleStream();
        source.assign(sample.data, sample.data + sample.size);
    }

    try {
        sim::LoopedStream stream(source.data(), source.size());
        // Opened after the source has been accepted, because trunc empties an existing file: a
        // source that LoopedStream refuses leaves the old output as it was.
        std::ofstream out(positional[0], std::ios::binary | std::ios::trunc);
        if (!out) {
            std::cerr << "tsr_stream_dump: cannot write " << positional[0] << "\n";
            return 1;
        }
        // Counted in packets, not in chunks. With 10 packets a loop, 3 passes and a chunk of 7,
        // the total is 30 and the takes are 7, 7, 7, 7 and 2; the second one covers packets 7 to
        // 13 and so crosses the first splice.
        const unsigned long long total = passes * stream.packetsPerLoop();
        std::vector<std::uint8_t> buffer(chunk * sim::LoopedStream::kPacketSize);
        for (unsigned long long done = 0; done < total;) {
            // The last take is cut to what remains, so the output ends exactly on a pass boundary
            // and n never exceeds the buffer's chunk packets.
            const unsigned long long n = std::min(chunk, total - done);
            const std::size_t bytes = stream.take(buffer.data(), static_cast<std::size_t>(n));
            out.write(reinterpret_cast<const char *>(buffer.data()), static_cast<std::streamsize>(bytes));
            done += n;
        }
        // Closing flushes what is still buffered, so a full disk may show up only here. A failed
        // write leaves the stream in its failed state, which lets this one test cover the whole
        // loop.
        out.close();
        if (!out) {
            std::cerr << "tsr_stream_dump: writing " << positional[0] << " failed\n";
            return 1;
        }
        std::cout << total << " packets, " << passes << " passes of "
                  << std::chrono::duration<double>(stream.loopDuration()).count() << " s\n";
    } catch (const std::invalid_argument &e) {
        std::cerr << "tsr_stream_dump: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
