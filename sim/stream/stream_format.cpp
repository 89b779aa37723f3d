/*
 * Works out a transport stream's encoding settings in two walks over its packets. The first
 * follows the PAT to a PMT and picks one H.264 and one AAC PID. The second counts the elementary
 * stream bytes of both, collects video timestamps, takes the first usable ADTS header and gathers
 * video until both parameter sets have been read. Those sets are unescaped and then read field by
 * field with BitReader. Frame rate and bitrates come last, from the collected timestamps and byte
 * counts. The packet helpers return offset 0 for "nothing here", which cannot be a real payload
 * offset because byte 0 is the sync byte.
 */
#include "stream_format.h"

#include "packet.h"
#include "sections.h"
#include "timestamps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {
namespace {

using ts::kPacketSize;

// Exp-Golomb and fixed-width fields of an H.264 parameter set; reading past
// the end gives zeros and marks the read as failed.
class BitReader {
public:
    explicit BitReader(const std::vector<std::uint8_t> &bytes) : bytes_(bytes) {}
    bool bit() {
        // The failure mark is never cleared, so a parser can read a whole run of fields and test
        // failed() once at the end.
        if (position_ >= bytes_.size() * 8) {
            failed_ = true;
            return false;
        }
        // Bits are taken from the most significant end: position 10 is bit 5 of byte 1.
        const bool value = ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1) != 0;
        ++position_;
        return value;
    }
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | (bit() ? 1u : 0u);
        return value;
    }
    // Counts the zeros before the first 1 bit, then reads that many bits more. For 00101 there are
    // two zeros, so the result is 4 - 1 + 1 = 4.
    std::uint32_t ue() {
        int zeros = 0;
        while (!bit()) {
            // Past the end bit() keeps returning false, so without the failed_ test this loop
            // would run on to the zero limit. The limit of 31 keeps the shift below within 32
            // bits.
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : (std::uint32_t{1} << zeros) - 1 + bits(zeros);
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
    std::int64_t se() {
        const std::uint32_t k = ue();
        return (k & 1) != 0 ? std::int64_t{(k + 1) / 2} : -std::int64_t{k / 2};
    }
    bool failed() const { return failed_; }

private:
    // Held by reference: the vector must outlive the reader.
    const std::vector<std::uint8_t> &bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// A NAL unit's payload with the emulation-prevention bytes taken out.
std::vector<std::uint8_t> unescape(const std::uint8_t *nal, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The sequence 00 00 03 01 comes out as 00 00 01. Resetting the count after a dropped byte
        // makes 00 00 03 00 00 03 lose both of its 03 bytes.
        if (zeros >= 2 && nal[i] == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

// Sets of these profiles carry extra fields between the set's id and the frame number length.
// Missing a profile here would misplace every field after them.
bool hasChromaFields(std::uint32_t profile) {
    for (const std::uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
        if (profile == p) return true;
    return false;
}

// The cropped picture size of a sequence parameter set (its RBSP, past the
// NAL header byte).
bool readPictureSize(const std::vector<std::uint8_t> &rbsp, int &width, int &height) {
    // Most fields ahead of the size have variable length, so each must be read in order even where
    // its value is dropped; skipping one would shift all that follow.
    BitReader r(rbsp);
    const std::uint32_t profile = r.bits(8);
    r.bits(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    // 1 is 4:2:0, which holds for profiles that do not send the field.
    std::uint32_t chroma = 1;
    bool separatePlanes = false;
    if (hasChromaFields(profile)) {
        chroma = r.ue();
        if (chroma > 3) return false;
        if (chroma == 3) separatePlanes = r.bit();
        r.ue();         // bit_depth_luma_minus8
        r.ue();         // bit_depth_chroma_minus8
        r.bit();        // qpprime_y_zero_transform_bypass_flag
        if (r.bit()) {  // seq_scaling_matrix_present_flag
            for (int list = 0; list < (chroma != 3 ? 8 : 12); ++list) {
                if (!r.bit()) continue;
                std::int64_t last = 8, next = 8;
                // The first six lists have 16 entries, the others 64. Once next becomes 0 no more
                // deltas are stored for the list, so the loop only counts out the rest.
                for (int j = 0; j < (list < 6 ? 16 : 64) && !r.failed(); ++j) {
                    // The second modulo keeps the result in 0 to 255 for negative sums: last 8
                    // with a delta of -10 gives -2, then 254.
                    if (next != 0) next = ((last + r.se()) % 256 + 256) % 256;
                    if (next != 0) last = next;
                }
            }
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    const std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const std::uint32_t cycle = r.ue();
        // Bounds the loop below when damaged data yields a huge count.
        if (cycle > 255) return false;
        for (std::uint32_t i = 0; i < cycle; ++i) r.se();
    } else if (pocType > 2) {
        return false;
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_value_allowed_flag
    // Sizes are stored less one, in units of 16 pixels: 79 means 80 units, or 1280 pixels.
    const std::int64_t widthMbs = std::int64_t{r.ue()} + 1;
    const std::int64_t heightMaps = std::int64_t{r.ue()} + 1;
    const bool frameMbsOnly = r.bit();
    if (!frameMbsOnly) r.bit();  // mb_adaptive_frame_field_flag
    r.bit();                     // direct_8x8_inference_flag
    std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bit()) {
        left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
    }
    // The one place where running out of data is noticed. It must come before the sizes are used,
    // since failed reads return zeros that look like valid fields.
    if (r.failed() || widthMbs > 1024 || heightMaps > 1024) return false;
    const bool mono = chroma == 0 || separatePlanes;
    // Crop offsets count chroma samples, so one step is two pixels wherever chroma is halved in
    // that direction, and twice as many rows again when the picture may be coded as fields. For
    // 1080 rows of 4:2:0 frames, 68 * 16 = 1088 and a bottom offset of 4 takes off 8.
    const std::int64_t cropX = mono || chroma == 3 ? 1 : 2;
    const std::int64_t cropY = std::int64_t{mono || chroma != 1 ? 1 : 2} * (frameMbsOnly ? 1 : 2);
    const std::int64_t w = widthMbs * 16 - cropX * (left + right);
    const std::int64_t h = (frameMbsOnly ? 1 : 2) * heightMaps * 16 - cropY * (top + bottom);
    if (w <= 0 || h <= 0) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// entropy_coding_mode_flag of a picture parameter set's RBSP.
bool readCabac(const std::vector<std::uint8_t> &rbsp, bool &cabac) {
    BitReader r(rbsp);
    r.ue();  // pic_parameter_set_id
    r.ue();  // seq_parameter_set_id
    // Written even if the read ran out; the value counts only when the function returns true.
    cabac = r.bit();
    return !r.failed();
}

// The NAL units of an Annex B byte stream, by their start codes.
template <typename Visit>
void forEachNal(const std::vector<std::uint8_t> &es, Visit visit) {
    // npos means no start code has been met yet, so bytes before the first one are passed over.
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i + 2 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        if (start != std::string::npos) {
            std::size_t end = i;
            while (end > start && es[end - 1] == 0) --end;  // trailing zeros and a 4-byte start code
            visit(es.data() + start, end - start);
        }
        start = i + 3;
        // Together with the loop's own step this moves past the three start code bytes.
        i += 2;
    }
    // The last unit has no start code after it and runs to the end of the buffer, so it may be cut
    // short while the caller is still gathering data.
    if (start != std::string::npos && start < es.size()) visit(es.data() + start, es.size() - start);
}

std::size_t payloadStart(const std::uint8_t *p) { return ts::hasPayload(p) ? ts::payloadOffset(p) : 0; }

// The bytes of a PES payload in packet `p`: past the PES header where a unit starts.
std::size_t esStart(const std::uint8_t *p) {
    std::size_t at = payloadStart(p);
    if (at == 0 || !ts::payloadUnitStart(p)) return at;
    // Nine bytes are fixed in a PES header, and the ninth tells how many optional ones follow.
    // With the payload at 4 and a length byte of 10, the elementary stream starts at 4 + 9 + 10 =
    // 23.
    if (at + 9 > kPacketSize || p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1) return 0;
    at += 9 + std::size_t{p[at + 8]};
    return at < kPacketSize ? at : 0;
}

}  // namespace

std::optional<SampleFormat> readStreamFormat(const std::uint8_t *data, std::size_t size, double seconds,
                                             std::string &why) {
    // Whole packets only; a partial one at the end is left out.
    const std::size_t count = size / kPacketSize;
    const auto packet = [&](std::size_t i) { return data + i * kPacketSize; };

    // The first program's PMT, then its H.264 and AAC streams.
    int pmtPid = -1, videoPid = -1, audioPid = -1;
    ts::SectionCollector pat(12, 1024), pmt(16, 1024);
    for (std::size_t i = 0; i < count && (videoPid < 0 || audioPid < 0); ++i) {
        const std::uint8_t *p = packet(i);
        const int pid = ts::pid(p);
        if (pid == 0 && pmtPid < 0) {
            const std::vector<std::uint8_t> *s = pat.packet(p);
            if (s == nullptr || (*s)[0] != 0x00) continue;
            // Program entries are 4 bytes each, start after the 8-byte section header and end
            // before the 4-byte CRC.
            for (std::size_t at = 8; at + 4 <= s->size() - 4; at += 4) {
                if (((*s)[at] << 8 | (*s)[at + 1]) == 0) continue;  // the network PID
                pmtPid = ((*s)[at + 2] & 0x1F) << 8 | (*s)[at + 3];
                break;
            }
        } else if (pid == pmtPid) {
            const std::vector<std::uint8_t> *s = pmt.packet(p);
            if (s == nullptr || (*s)[0] != 0x02) continue;
            // Skips the 12 fixed bytes and the program descriptors, whose 12-bit length sits in
            // bytes 10 and 11. Each stream entry below is likewise 5 bytes plus its own
            // descriptors.
            std::size_t at = 12 + (std::size_t{(*s)[10]} & 0x0F) * 256 + (*s)[11];
            while (at + 5 <= s->size() - 4) {
                const int pidOf = ((*s)[at + 1] & 0x1F) << 8 | (*s)[at + 2];
                if ((*s)[at] == 0x1B && videoPid < 0) videoPid = pidOf;
                if ((*s)[at] == 0x0F && audioPid < 0) audioPid = pidOf;
                at += 5 + (std::size_t{(*s)[at + 3]} & 0x0F) * 256 + (*s)[at + 4];
            }
            // The first PMT read decides: if it lacks either kind of stream, no later one is
            // tried.
            if (videoPid < 0 || audioPid < 0) {
                why = "its first program lacks H.264 video or AAC (ADTS) audio";
                return std::nullopt;
            }
        }
    }
    // Testing the video PID alone is enough, as a PMT without both streams has already returned
    // above.
    if (videoPid < 0) {
        why = "no PAT and PMT naming its streams";
        return std::nullopt;
    }

    SampleFormat format{};
    std::vector<std::uint8_t> es;  // the video from its first unit, far enough for the parameter sets
    bool started = false, haveSize = false, haveCabac = false, haveAudio = false;
    std::vector<std::uint64_t> pts;
    std::uint64_t videoBytes = 0, audioBytes = 0;
    format.bFrames = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = packet(i);
        const int pid = ts::pid(p);
        if (pid != videoPid && pid != audioPid) continue;
        const std::size_t payload = esStart(p);
        // Skipped packets add nothing to the byte counts, and the others add only what follows the
        // transport and PES headers, so the bitrates are those of the elementary streams.
        if (payload == 0) continue;
        (pid == videoPid ? videoBytes : audioBytes) += kPacketSize - payload;
        if (pid == audioPid) {
            const std::size_t at = esStart(p);
            if (haveAudio || !ts::payloadUnitStart(p) || at == 0 || at + 4 > kPacketSize) continue;
            const std::uint8_t *h = p + at;
            // Twelve sync bits must be set and the two layer bits clear. The mask leaves the MPEG
            // version and CRC bits free, so both F1 and F9 pass as the second byte.
            if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) continue;
            static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};
            // With third and fourth bytes 4C and 80, the index is 3, which is 48000 Hz, and the
            // channel value is 2.
            const int index = (h[2] >> 2) & 0x0F;
            const int channels = (h[2] & 1) << 2 | h[3] >> 6;
            // Indexes from 13 up have no entry in the table, and channel value 0 means the layout
            // is not given in this header. Either way the next unit start is tried.
            if (index >= 13 || channels == 0) continue;
            format.audioSampleRate = kRates[index];
            format.audioChannels = channels == 7 ? 8 : channels;
            haveAudio = true;
            continue;
        }
        if (ts::payloadUnitStart(p)) {
            ts::PacketError error;
            const ts::FieldOffsets at = ts::locateFields(p, &error);
            if (at.pts) {
                pts.push_back(ts::readTimestamp(p + at.pts));
                // Pictures are decoded ahead of their display time when others are shown in
                // between, so one differing pair is enough.
                if (at.dts && ts::readTimestamp(p + at.dts) != pts.back()) format.bFrames = true;
            }
            started = true;
        }
        // Gathering stops once both sets are read or more than 1 MiB is held; bytes and timestamps
        // are still collected above for the bitrate and frame rate.
        if (!started || (haveSize && haveCabac) || es.size() > (std::size_t{1} << 20)) continue;
        const std::size_t at = esStart(p);
        if (at != 0) es.insert(es.end(), p + at, p + kPacketSize);
        // Scanning only at unit starts avoids a pass over the buffer for every packet. Each scan
        // begins again at the front, so a set that was cut short before gets another try with more
        // data.
        if (!ts::payloadUnitStart(p) || es.size() < 2 * kPacketSize) continue;
        forEachNal(es, [&](const std::uint8_t *nal, std::size_t length) {
            if (length < 2) return;
            const int type = nal[0] & 0x1F;
            if (type == 7 && !haveSize)
                haveSize = readPictureSize(unescape(nal + 1, length - 1), format.width, format.height);
            if (type == 8 && !haveCabac) haveCabac = readCabac(unescape(nal + 1, length - 1), format.cabac);
        });
    }
    if (!haveSize || !haveCabac) {
        why = "no readable H.264 sequence and picture parameter sets";
        return std::nullopt;
    }
    if (!haveAudio) {
        why = "no readable ADTS header in its AAC audio";
        return std::nullopt;
    }
    // The shortest step between two presentation times is one frame.
    std::vector<std::int64_t> rel;
    rel.reserve(pts.size());
    // Taking differences from the first value keeps the order right across the 33-bit wrap: 1800
    // after 2^33 - 1800 becomes 3600. With no timestamps the body never runs, so front() is not
    // called on an empty vector.
    for (const std::uint64_t v : pts) rel.push_back(ts::wrapDiff(v, pts.front(), ts::kTimestampWrap));
    // Timestamps arrive in decoding order, which is not display order with B-frames; only after
    // sorting are neighbours consecutive pictures.
    std::sort(rel.begin(), rel.end());
    std::int64_t step = 0;
    for (std::size_t k = 1; k < rel.size(); ++k) {
        const std::int64_t d = rel[k] - rel[k - 1];
        if (d > 0 && (step == 0 || d < step)) step = d;
    }
    // One distinct timestamp gives no step. The negated comparison also turns away a NaN length,
    // which seconds <= 0 would let through.
    if (step == 0 || !(seconds > 0)) {
        why = "too few video timestamps to tell its frame rate";
        return std::nullopt;
    }
    // At 90 kHz a step of 3600 gives 25, and 3003 gives 29.97, rounded to 30.
    format.framesPerSecond = static_cast<int>(std::lround(90000.0 / static_cast<double>(step)));
    // Bitrates to the kbit/s, as an encoder's settings are given.
    format.videoBitrate = std::llround(static_cast<double>(videoBytes) * 8 / seconds / 1000) * 1000;
    // 76,900 bytes over 3.2 s are 192,250 bit/s, reported as 192000.
    format.audioBitrate = std::llround(static_cast<double>(audioBytes) * 8 / seconds / 1000) * 1000;
    return format;
}

}  // namespace sim
