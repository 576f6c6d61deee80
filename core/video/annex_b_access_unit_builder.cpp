/*
 * Converts between start-code framed streams and the length-prefixed sampleData of an access unit.
 * build() has splitNalUnits() fill units_ with views into the caller's buffer, then sorts each
 * unit by the type in its first byte: delimiters vanish, parameter sets go to fixed slots, the
 * rest is copied. Complete sets from a key frame outlive the call in cachedParameterSets_, so
 * frames must pass through one builder in stream order. toAnnexB() goes the other way and uses no
 * builder state.
 */
#include "core/video/annex_b_access_unit_builder.hpp"

#include <array>

namespace quorvel {

namespace {

// Where a parameter set of this NAL type goes in the unit's list, or nothing
// for any other type.
std::optional<std::size_t> parameterSetSlot(VideoCodec codec, std::uint8_t header) {
    // H.264 keeps the type in the low five bits: 0x67 & 0x1F is 7, an SPS, slot 0.
    if (codec == VideoCodec::h264) {
        switch (header & 0x1F) {
            case 7:
                return 0;  // SPS
            case 8:
                return 1;  // PPS
            default:
                return std::nullopt;
        }
    }
    // HEVC keeps the type in the six bits above the lowest: 0x40 >> 1 is 32, a VPS, slot 0.
    switch ((header >> 1) & 0x3F) {
        case 32:
            return 0;  // VPS
        case 33:
            return 1;  // SPS
        case 34:
            return 2;  // PPS
        default:
            return std::nullopt;
    }
}

bool isDelimiter(VideoCodec codec, std::uint8_t header) {
    return codec == VideoCodec::h264 ? (header & 0x1F) == 9 : ((header >> 1) & 0x3F) == 35;
}

bool isSupplementalInformation(VideoCodec codec, std::uint8_t header) {
    if (codec == VideoCodec::h264) return (header & 0x1F) == 6;
    const int type = (header >> 1) & 0x3F;
    return type == 39 || type == 40;
}

void appendBigEndian32(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

std::optional<AnnexBErrorCase> AnnexBAccessUnitBuilder::splitNalUnits(
    ByteView annexB, std::vector<ByteView>& units) {
    units.clear();
    const std::size_t size = annexB.size();
    // Position just after the start code that begins at `at`, if one does.
    auto startCodeEnd = [&](std::size_t at) -> std::optional<std::size_t> {
        if (at + 3 <= size && annexB[at] == 0 && annexB[at + 1] == 0 && annexB[at + 2] == 1) {
            return at + 3;
        }
        if (at + 4 <= size && annexB[at] == 0 && annexB[at + 1] == 0 && annexB[at + 2] == 0 &&
            annexB[at + 3] == 1) {
            return at + 4;
        }
        return std::nullopt;
    };
    auto first = startCodeEnd(0);
    if (!first) return AnnexBErrorCase::missingStartCode;
    std::size_t begin = *first;
    std::size_t at = begin;
    while (true) {
        // The next 00 00 01; a zero before it belongs to a 4-byte start code.
        std::size_t next = size;
        for (std::size_t i = at; i + 3 <= size; ++i) {
            if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
                next = i;
                break;
            }
        }
        std::size_t end = next;
        // In 00 00 00 01 65 88 00 00 00 01 the scan stops at index 7; the zero at 6 belongs to the
        // start code, so the unit ends there and is 65 88.
        if (next < size && next > begin && annexB[next - 1] == 0) end = next - 1;
        // Trailing zero bytes after a unit are padding, not data.
        if (next == size) {
            while (end > begin && annexB[end - 1] == 0) --end;
        }
        // Also reached when the stream stops right after a start code or holds only zeros there.
        // The list is emptied so that no partial result gets out.
        if (end <= begin) {
            units.clear();
            return AnnexBErrorCase::emptyNalUnit;
        }
        units.push_back(annexB.subspan(begin, end - begin));
        if (next == size) break;
        // next marks the 00 00 01 part even of a 4-byte start code, so adding 3 lands on the
        // unit's first byte in both cases.
        begin = next + 3;
        at = begin;
    }
    return std::nullopt;
}

std::optional<AnnexBErrorCase> AnnexBAccessUnitBuilder::build(ByteView annexB, bool isKeyFrame,
                                                              EncodedAccessUnit& out) {
    // The views in units_ point into annexB and mean nothing once this call is over.
    if (auto error = splitNalUnits(annexB, units_)) return error;
    const std::size_t setCount = codec_ == VideoCodec::h264 ? 2 : 3;
    std::array<std::optional<ByteView>, 3> sets{};
    out.codec = codec_;
    out.isKeyFrame = isKeyFrame;
    out.sampleData.clear();
    bool hasSlice = false;
    for (ByteView unit : units_) {
        // splitNalUnits() rejects empty units, so a first byte exists.
        const std::uint8_t header = unit[0];
        if (isDelimiter(codec_, header)) continue;
        if (auto slot = parameterSetSlot(codec_, header)) {
            // When a type repeats within one packet, the last set wins.
            sets[*slot] = unit;
            continue;
        }
        // SEI is copied into the sample but does not count as picture data; any other type that
        // gets this far does.
        if (!isSupplementalInformation(codec_, header)) hasSlice = true;
        appendBigEndian32(out.sampleData, unit.size());
        out.sampleData.insert(out.sampleData.end(), unit.begin(), unit.end());
    }
    if (!hasSlice) {
        out.sampleData.clear();
        return AnnexBErrorCase::noSliceData;
    }
    out.parameterSets.clear();
    // A delta frame leaves without sets; those it carried reach neither the output nor the cache.
    if (!isKeyFrame) return std::nullopt;
    bool complete = true;
    // All or nothing: a key frame with just an SPS takes the whole cached group, so new and old
    // sets are not mixed.
    for (std::size_t i = 0; i < setCount; ++i) complete = complete && sets[i].has_value();
    if (complete) {
        // Copies the bytes, because the cache must outlive the caller's buffer.
        cachedParameterSets_.clear();
        for (std::size_t i = 0; i < setCount; ++i) {
            cachedParameterSets_.emplace_back(sets[i]->begin(), sets[i]->end());
        }
    } else if (cachedParameterSets_.size() != setCount) {
        out.sampleData.clear();
        return AnnexBErrorCase::missingParameterSets;
    }
    out.parameterSets = cachedParameterSets_;
    return std::nullopt;
}

std::optional<Bytes> AnnexBAccessUnitBuilder::toAnnexB(const EncodedAccessUnit& unit) {
    static constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};
    Bytes out;
    out.reserve(unit.sampleData.size() + 64);
    for (const Bytes& set : unit.parameterSets) {
        out.insert(out.end(), kStartCode.begin(), kStartCode.end());
        out.insert(out.end(), set.begin(), set.end());
    }
    const Bytes& sample = unit.sampleData;
    std::size_t at = 0;
    while (at < sample.size()) {
        // One to three stray bytes cannot hold a length field.
        if (sample.size() - at < 4) return std::nullopt;
        const std::size_t length = (std::size_t{sample[at]} << 24) |
                                   (std::size_t{sample[at + 1]} << 16) |
                                   (std::size_t{sample[at + 2]} << 8) | sample[at + 3];
        at += 4;
        // Compares with the bytes left instead of adding to at, so a huge length cannot wrap
        // around.
        if (length == 0 || length > sample.size() - at) return std::nullopt;
        out.insert(out.end(), kStartCode.begin(), kStartCode.end());
        out.insert(out.end(), sample.begin() + static_cast<std::ptrdiff_t>(at),
                   sample.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return out;
}

}  // namespace quorvel
