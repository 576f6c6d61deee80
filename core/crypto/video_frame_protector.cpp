/*
 * Seals and opens video frames one by one, with no state carried between them, so frames can be
 * opened in any order or with some lost. The sequence is not part of the sealed bytes: the opener
 * must supply the same number and the same associated data, or the tag does not verify.
 */
#include "core/crypto/video_frame_protector.hpp"

#include "core/crypto/chacha20_poly1305.hpp"

namespace quorvel {

void VideoFrameProtector::sealInto(ByteView frame, std::uint64_t frameSequence,
                                   ByteView associatedData, Bytes& out) const {
    // A 1000-byte frame becomes 1016 bytes, with the tag starting at 1000. Resizing may move the
    // buffer, so `frame` must not point into `out`.
    out.resize(frame.size() + kTagByteCount);
    chacha20poly1305::seal(key_, chacha20poly1305::makeNonce(noncePrefix_, frameSequence), frame,
                           associatedData, out.data(), out.data() + frame.size());
}

std::optional<SessionCryptoErrorCase> VideoFrameProtector::openInto(ByteView sealed,
                                                                    std::uint64_t frameSequence,
                                                                    ByteView associatedData,
                                                                    Bytes& out) const {
    // Without this check the subtraction below would wrap around. Exactly 16 bytes stands for an
    // empty frame.
    if (sealed.size() < kTagByteCount) return SessionCryptoErrorCase::malformedEnvelope;
    const std::size_t length = sealed.size() - kTagByteCount;
    out.resize(length);
    if (!chacha20poly1305::open(key_, chacha20poly1305::makeNonce(noncePrefix_, frameSequence),
                                sealed.first(length), sealed.last(kTagByteCount), associatedData,
                                out.data())) {
        // Emptied so that a rejected frame leaves nothing to decode; a too-short input returns
        // earlier and leaves `out` untouched.
        out.clear();
        return SessionCryptoErrorCase::authenticationFailed;
    }
    return std::nullopt;
}

Bytes VideoFrameProtector::seal(ByteView frame, std::uint64_t frameSequence,
                                ByteView associatedData) const {
    Bytes sealed;
    sealInto(frame, frameSequence, associatedData, sealed);
    return sealed;
}

Bytes VideoFrameProtector::open(ByteView sealed, std::uint64_t frameSequence,
                                ByteView associatedData) const {
    Bytes frame;
    if (auto error = openInto(sealed, frameSequence, associatedData, frame)) {
        throw SessionCryptoError(*error);
    }
    return frame;
}

}  // namespace quorvel
