/*
 * Writes and reads the binary form of a frame: a fixed header, the parameter sets, then the
 * sample, each field behind a 4-byte length. Both directions share check(): encodeInto() runs it
 * before touching the output, parse() once the unit is rebuilt, so the same rules hold on either
 * side. Failures leave both as exceptions.
 */
#include "core/video/encoded_access_unit.hpp"

#include <cstring>

#include "core/crypto/session_crypto_error.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel {

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'V', 'A', 'U'};
constexpr std::uint8_t kVersion = 1;

// An exact count, not a minimum: a delta frame that carries even one set is refused.
std::size_t requiredParameterSets(VideoCodec codec, bool isKeyFrame) {
    if (!isKeyFrame) return 0;
    return codec == VideoCodec::hevc ? 3 : 2;
}

std::optional<AccessUnitErrorCase> check(VideoCodec codec, bool isKeyFrame,
                                         const std::vector<Bytes>& sets, const Bytes& sample) {
    // Tested before the exact count, so nine sets give tooManyParameterSets while four give
    // invalidParameterSets.
    if (sets.size() > EncodedAccessUnit::kMaximumParameterSets) {
        return AccessUnitErrorCase::tooManyParameterSets;
    }
    if (sets.size() != requiredParameterSets(codec, isKeyFrame)) {
        return AccessUnitErrorCase::invalidParameterSets;
    }
    for (const Bytes& set : sets) {
        if (set.empty() || set.size() > EncodedAccessUnit::kMaximumParameterSetBytes) {
            return AccessUnitErrorCase::invalidParameterSets;
        }
    }
    if (sample.empty()) return AccessUnitErrorCase::emptySampleData;
    if (sample.size() > EncodedAccessUnit::kMaximumSampleBytes) {
        return AccessUnitErrorCase::payloadTooLarge;
    }
    return std::nullopt;
}

void appendLengthPrefixed(Bytes& out, const Bytes& field) {
    appendBigEndian(out, static_cast<std::uint32_t>(field.size()));
    appendBytes(out, field);
}

// A length field that runs past the end is the shared reader's failure, not a
// malformed unit: the receiver tells the two apart.
std::uint32_t readLength(ByteView encoded, std::size_t offset) {
    auto length = readBigEndian<std::uint32_t>(encoded, offset);
    if (!length) throw SessionCryptoError(SessionCryptoErrorCase::malformedEnvelope);
    return *length;
}

}  // namespace

std::optional<AccessUnitErrorCase> EncodedAccessUnit::validationError() const {
    return check(codec, isKeyFrame, parameterSets, sampleData);
}

void EncodedAccessUnit::encodeInto(Bytes& out) const {
    // Comes before out.clear(), so a refused unit leaves the old content of out in place. It also
    // bounds each size well below 32 bits, which keeps the length casts exact.
    if (auto error = validationError()) throw AccessUnitError(*error);
    // The extra 4 is the sample's own length field. Sets of 24, 40 and 8 bytes with a 1000-byte
    // sample give 8 + 4 + 1000 + 28 + 44 + 12 = 1096.
    std::size_t total = kHeaderByteCount + 4 + sampleData.size();
    for (const Bytes& set : parameterSets) total += 4 + set.size();
    out.clear();
    out.reserve(total);
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    out.push_back(codec == VideoCodec::h264 ? 1 : 0);
    out.push_back(isKeyFrame ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(parameterSets.size()));
    for (const Bytes& set : parameterSets) appendLengthPrefixed(out, set);
    appendLengthPrefixed(out, sampleData);
}

Bytes EncodedAccessUnit::encode() const {
    Bytes out;
    encodeInto(out);
    return out;
}

EncodedAccessUnit EncodedAccessUnit::parse(ByteView encoded) {
    // The shortest input that can hold the header and the sample's length; the fixed header reads
    // below rely on it.
    if (encoded.size() < kHeaderByteCount + 4)
        throw AccessUnitError(AccessUnitErrorCase::malformed);
    if (std::memcmp(encoded.data(), kMagic, sizeof kMagic) != 0) {
        throw AccessUnitError(AccessUnitErrorCase::malformed);
    }
    if (encoded[4] != kVersion) throw AccessUnitError(AccessUnitErrorCase::unsupportedVersion);
    if (encoded[5] >= 2) throw AccessUnitError(AccessUnitErrorCase::malformed);

    EncodedAccessUnit unit;
    unit.codec = encoded[5] == 1 ? VideoCodec::h264 : VideoCodec::hevc;
    // Any byte other than 1 reads as a delta frame, which the final check accepts only without
    // sets.
    unit.isKeyFrame = encoded[6] == 1;
    const std::size_t setCount = encoded[7];
    // Bounds the count before it sizes the reservation and drives the loop.
    if (setCount > kMaximumParameterSets) {
        throw AccessUnitError(AccessUnitErrorCase::tooManyParameterSets);
    }
    std::size_t offset = kHeaderByteCount;
    unit.parameterSets.reserve(setCount);
    for (std::size_t i = 0; i < setCount; ++i) {
        const std::size_t length = readLength(encoded, offset);
        offset += 4;
        // The length field was read in full, so offset is at most the input size and the
        // subtraction cannot wrap.
        if (length > encoded.size() - offset) throw AccessUnitError(AccessUnitErrorCase::malformed);
        auto set = encoded.subspan(offset, length);
        unit.parameterSets.emplace_back(set.begin(), set.end());
        offset += length;
    }
    const std::size_t sampleLength = readLength(encoded, offset);
    offset += 4;
    // Equality, not a limit: bytes left over after the sample make the unit malformed too.
    if (sampleLength != encoded.size() - offset) {
        throw AccessUnitError(AccessUnitErrorCase::malformed);
    }
    auto sample = encoded.subspan(offset);
    unit.sampleData.assign(sample.begin(), sample.end());
    // The steps above prove only the framing; set count per codec, empty fields and size limits
    // are judged here.
    if (auto error = unit.validationError()) throw AccessUnitError(*error);
    return unit;
}

}  // namespace quorvel
