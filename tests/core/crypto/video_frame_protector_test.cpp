/*
 * Seals frames and opens them again with one input changed at a time, expecting the matching error
 * case, then checks that sealing reuses the caller's buffer. The last test derives key sets from a
 * session key and a salt and compares them field by field. Sealing adds 16 bytes to a frame, and
 * the size checks rest on that.
 */
#include "core/crypto/video_frame_protector.hpp"

#include <gtest/gtest.h>

#include "core/crypto/directional_session_keys.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(VideoFrameProtector, SealsWithTheFrameSequenceInTheNonce) {
    VideoFrameProtector protector(SymmetricKey(Bytes(32, 9)), 0x0001);
    Bytes frame(1000, 0x5a);
    Bytes aad = toBytes("frame metadata");
    Bytes sealed = protector.seal(frame, 41, aad);
    ASSERT_EQ(sealed.size(), frame.size() + 16);
    EXPECT_EQ(protector.open(sealed, 41, aad), frame);

    // Returns the error openInto reports, with a fresh output for each call so that no result
    // carries over.
    auto errorOf = [&](ByteView bytes, std::uint64_t sequence, ByteView data) {
        Bytes out;
        return protector.openInto(bytes, sequence, data, out);
    };
    EXPECT_EQ(errorOf(sealed, 42, aad), SessionCryptoErrorCase::authenticationFailed);
    EXPECT_EQ(errorOf(sealed, 41, asBytes("other")), SessionCryptoErrorCase::authenticationFailed);
    // The key is the same and only the second constructor argument differs, so a failure here
    // shows that this number is authenticated too.
    VideoFrameProtector otherStream(SymmetricKey(Bytes(32, 9)), 0x0002);
    Bytes out;
    EXPECT_EQ(otherStream.openInto(sealed, 41, aad, out),
              SessionCryptoErrorCase::authenticationFailed);
    Bytes tampered = sealed;
    tampered[500] ^= 0x04;
    EXPECT_EQ(errorOf(tampered, 41, aad), SessionCryptoErrorCase::authenticationFailed);
    // 15 bytes cannot hold the 16-byte tag, so the input counts as malformed, not as a failed
    // authentication.
    EXPECT_EQ(errorOf(Bytes(15, 0), 41, aad), SessionCryptoErrorCase::malformedEnvelope);
    EXPECT_THROW(protector.open(Bytes(15, 0), 41, aad), SessionCryptoError);
    // An empty frame is a bare tag.
    EXPECT_TRUE(protector.open(protector.seal({}, 1, aad), 1, aad).empty());
}

TEST(VideoFrameProtector, ReusesTheOutputBuffer) {
    VideoFrameProtector protector(SymmetricKey(Bytes(32, 3)), 5);
    Bytes out;
    out.reserve(4096);
    // Taken after reserve, since growing the buffer would move it.
    const auto* storage = out.data();
    protector.sealInto(Bytes(2000, 1), 1, {}, out);
    protector.sealInto(Bytes(1000, 2), 2, {}, out);
    EXPECT_EQ(out.data(), storage);
    // 1000 + 16: the second frame replaces the first instead of following its 2016 bytes.
    EXPECT_EQ(out.size(), 1016u);
}

TEST(DirectionalSessionKeys, AreDeterministicDistinctAndSaltBound) {
    SymmetricKey session(Bytes(32, 0x11));
    Bytes salt(32, 0x22);
    DirectionalSessionKeys a(session, salt);
    DirectionalSessionKeys b(session, salt);
    EXPECT_EQ(a, b);
    const SymmetricKey* keys[] = {&a.hostToReceiverControl, &a.receiverToHostControl,
                                  &a.hostToReceiverVideo, &a.hostToReceiverAudio};
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(*keys[i], *keys[j]);
    }
    // One flipped salt bit must change all four keys.
    salt[31] ^= 1;
    DirectionalSessionKeys c(session, salt);
    EXPECT_NE(c.hostToReceiverControl, a.hostToReceiverControl);
    EXPECT_NE(c.receiverToHostControl, a.receiverToHostControl);
    EXPECT_NE(c.hostToReceiverVideo, a.hostToReceiverVideo);
    EXPECT_NE(c.hostToReceiverAudio, a.hostToReceiverAudio);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
