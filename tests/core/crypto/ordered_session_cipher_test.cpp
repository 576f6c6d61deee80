/*
 * Checks a cipher that numbers the records it seals and opens them only in exact order. A record
 * is an 8-byte big-endian sequence, the ciphertext and a 16-byte tag, 24 bytes more than its
 * plaintext. Each cipher has a send and a receive counter; sealing advances the first, a
 * successful open the second, and a refusal moves neither. The sequence is judged before the tag,
 * which decides the error an altered record reports.
 */
#include "core/crypto/ordered_session_cipher.hpp"

#include <gtest/gtest.h>

#include "core/crypto/domain_labels.hpp"
#include "core/crypto/encrypted_envelope.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Sealing and opening both stop once their counter reaches this value, so the last record carries
// kMax - 1.
constexpr std::uint64_t kMax = OrderedSessionCipher::kMaximumSequence;

SymmetricKey key(std::uint8_t fill) {
    return SymmetricKey(Bytes(32, fill));
}

// The two ends of one direction: the same key and nonce prefix, but separate counters that both
// start at 0.
struct CipherPair {
    OrderedSessionCipher sender{key(1), domain_labels::kHostControlNoncePrefix};
    OrderedSessionCipher receiver{key(1), domain_labels::kHostControlNoncePrefix};
};

// Goes through openInto, which returns the error case instead of throwing, and discards any opened
// text. It is not a dry run: a record that opens advances the cipher's receive counter.
std::optional<SessionCryptoErrorCase> openError(OrderedSessionCipher& cipher, ByteView record,
                                                ByteView aad = {}) {
    Bytes out;
    return cipher.openInto(record, aad, out);
}

TEST(OrderedSessionCipher, SealsAndOpensInOrderFromZero) {
    CipherPair pair;
    for (std::uint64_t i = 0; i < 10; ++i) {
        Bytes plaintext = toBytes("message " + std::to_string(i));
        Bytes record = pair.sender.seal(plaintext);
        EXPECT_EQ(record.size(), plaintext.size() + 24);
        EXPECT_EQ(*readBigEndian<std::uint64_t>(record, 0), i);
        EXPECT_EQ(pair.receiver.open(record), plaintext);
    }
    EXPECT_EQ(pair.sender.sendSequence(), 10u);
    EXPECT_EQ(pair.receiver.nextExpectedReceiveSequence(), 10u);
}

// With no ciphertext, only the sequence and the tag remain. Such a record still uses up a sequence
// number.
TEST(OrderedSessionCipher, EmptyPlaintextGivesMinimalRecord) {
    CipherPair pair;
    Bytes record = pair.sender.seal({});
    EXPECT_EQ(record.size(), 24u);
    EXPECT_TRUE(pair.receiver.open(record).empty());
    EXPECT_EQ(pair.receiver.nextExpectedReceiveSequence(), 1u);
}

// Every receive failure reports its case and leaves the counter where it was.
TEST(OrderedSessionCipher, OpenFailuresReportTheirCaseAndKeepTheCounter) {
    struct Case {
        const char* what;
        // Builds the record to be refused from the pair and the records already sent. When it
        // runs, the sender's next sequence and the receiver's expected one are both 1.
        std::function<Bytes(CipherPair&, std::vector<Bytes>&)> record;
        SessionCryptoErrorCase expected;
    };
    const Case cases[] = {
        {"replay of an opened record",
         [](CipherPair&, std::vector<Bytes>& sent) { return sent[0]; },
         SessionCryptoErrorCase::replayedSequence},
        {"gap: record 2 while 1 is expected",
         [](CipherPair& p, std::vector<Bytes>&) {
             // Takes sequence 1 and is thrown away, so the record returned next carries 2.
             p.sender.seal(asBytes("b"));
             return p.sender.seal(asBytes("c"));
         },
         SessionCryptoErrorCase::sequenceGap},
        {"23 bytes", [](CipherPair&, std::vector<Bytes>&) { return Bytes(23, 0); },
         SessionCryptoErrorCase::malformedEnvelope},
        {"24 bytes with a wrong tag",
         [](CipherPair&, std::vector<Bytes>&) {
             Bytes record(24, 0);
             // Byte 7 is the lowest byte of the sequence, so the record claims the expected number
             // 1 and gets as far as the tag check.
             record[7] = 1;
             return record;
         },
         SessionCryptoErrorCase::authenticationFailed},
        {"tampered ciphertext byte",
         [](CipherPair& p, std::vector<Bytes>&) {
             Bytes record = p.sender.seal(asBytes("hello"));
             // The sequence fills bytes 0 to 7, which makes this the second ciphertext byte.
             record[9] ^= 0x01;
             return record;
         },
         SessionCryptoErrorCase::authenticationFailed},
        {"tampered tag byte",
         [](CipherPair& p, std::vector<Bytes>&) {
             Bytes record = p.sender.seal(asBytes("hello"));
             record.back() ^= 0x80;
             return record;
         },
         SessionCryptoErrorCase::authenticationFailed},
        {"sequence bit flipped upward",
         [](CipherPair& p, std::vector<Bytes>&) {
             Bytes record = p.sender.seal(asBytes("hello"));
             // Sets the highest bit of the sequence and turns 1 into 2^63 + 1. The record is
             // reported as a gap and not as forged, because the number is looked at first.
             record[0] ^= 0x80;
             return record;
         },
         SessionCryptoErrorCase::sequenceGap},
        {"wrong key",
         [](CipherPair&, std::vector<Bytes>&) {
             // Starting at sequence 1 matches what the receiver expects, so the key alone is wrong
             // and the failure has to come from the tag.
             OrderedSessionCipher other(key(2), domain_labels::kHostControlNoncePrefix, 1);
             return other.seal(asBytes("hello"));
         },
         SessionCryptoErrorCase::authenticationFailed},
        {"other direction's nonce prefix",
         [](CipherPair&, std::vector<Bytes>&) {
             // The key and the sequence match, but the other prefix gives another nonce. A record
             // sent back to the side it came from fails in the same way.
             OrderedSessionCipher other(key(1), domain_labels::kReceiverControlNoncePrefix, 1);
             return other.seal(asBytes("hello"));
         },
         SessionCryptoErrorCase::authenticationFailed},
    };
    for (const Case& c : cases) {
        // Each case gets a new pair that has already exchanged record 0, which makes sent[0] a
        // true replay and 1 the expected sequence.
        CipherPair pair;
        std::vector<Bytes> sent{pair.sender.seal(asBytes("a"))};
        ASSERT_EQ(pair.receiver.open(sent[0]), toBytes("a"));
        Bytes record = c.record(pair, sent);
        EXPECT_EQ(openError(pair.receiver, record), c.expected) << c.what;
        EXPECT_EQ(pair.receiver.nextExpectedReceiveSequence(), 1u) << c.what;
    }
}

// The tag no longer matches either, yet the lowered number is reported as a replay before the tag
// is checked.
TEST(OrderedSessionCipher, SequenceBitFlippedDownwardIsAReplay) {
    CipherPair pair;
    for (int i = 0; i < 2; ++i) pair.receiver.open(pair.sender.seal(asBytes("x")));
    Bytes record = pair.sender.seal(asBytes("x"));  // sequence 2
    record[7] ^= 0x02;                              // now 0
    EXPECT_EQ(openError(pair.receiver, record), SessionCryptoErrorCase::replayedSequence);
}

TEST(OrderedSessionCipher, ReplayAndGapDoNotStopTheGenuineStream) {
    CipherPair pair;
    Bytes first = pair.sender.seal(asBytes("0"));
    pair.receiver.open(first);
    EXPECT_EQ(openError(pair.receiver, first), SessionCryptoErrorCase::replayedSequence);
    Bytes second = pair.sender.seal(asBytes("1"));
    Bytes third = pair.sender.seal(asBytes("2"));
    // Refusing a record that came too early doesn't spoil it: the same bytes open once the second
    // record has been taken.
    EXPECT_EQ(openError(pair.receiver, third), SessionCryptoErrorCase::sequenceGap);
    EXPECT_EQ(pair.receiver.open(second), toBytes("1"));
    EXPECT_EQ(pair.receiver.open(third), toBytes("2"));
}

TEST(OrderedSessionCipher, DifferentAssociatedDataFailsAuthentication) {
    CipherPair pair;
    Bytes record = pair.sender.seal(asBytes("x"), asBytes("context-a"));
    EXPECT_EQ(openError(pair.receiver, record, asBytes("context-b")),
              SessionCryptoErrorCase::authenticationFailed);
    // The failed attempt above left the counter alone, so the same record still opens with the
    // right associated data.
    EXPECT_EQ(pair.receiver.open(record, asBytes("context-a")), toBytes("x"));
}

// Refusing to seal at the maximum keeps the counter from wrapping, which would repeat nonces under
// the same key. sealInto returns the case, while seal throws it.
TEST(OrderedSessionCipher, SealingStopsAtTheMaximumSequence) {
    OrderedSessionCipher atMax(key(1), 7, kMax);
    Bytes out;
    EXPECT_EQ(atMax.sealInto(asBytes("x"), {}, out), SessionCryptoErrorCase::sequenceExhausted);
    EXPECT_EQ(atMax.sendSequence(), kMax);
    try {
        atMax.seal(asBytes("x"));
        FAIL() << "sealing at the maximum sequence must fail";
    } catch (const SessionCryptoError& error) {
        EXPECT_EQ(error.errorCase(), SessionCryptoErrorCase::sequenceExhausted);
    }

    // One step below, a single record still goes out and takes the counter to kMax, where it
    // stays.
    OrderedSessionCipher oneBelow(key(1), 7, kMax - 1);
    Bytes last = oneBelow.seal(asBytes("x"));
    EXPECT_EQ(*readBigEndian<std::uint64_t>(last, 0), kMax - 1);
    EXPECT_EQ(oneBelow.sealInto(asBytes("x"), {}, out), SessionCryptoErrorCase::sequenceExhausted);
    EXPECT_EQ(oneBelow.sendSequence(), kMax);
}

TEST(OrderedSessionCipher, AcceptingStopsAtTheMaximumSequence) {
    // The check comes before authentication, so any record carrying the
    // largest sequence shows it.
    Bytes record(24, 0);
    writeBigEndian(record.data(), kMax);

    // The third argument starts the send counter and the fourth the receive counter.
    OrderedSessionCipher atMax(key(1), 7, 0, kMax);
    EXPECT_EQ(openError(atMax, record), SessionCryptoErrorCase::sequenceExhausted);
    EXPECT_EQ(atMax.nextExpectedReceiveSequence(), kMax);

    // A receiver still at 0 calls the same record a gap, so exhaustion depends on its own counter
    // and not on the number in the record.
    OrderedSessionCipher early(key(1), 7);
    EXPECT_EQ(openError(early, record), SessionCryptoErrorCase::sequenceGap);
    EXPECT_EQ(early.nextExpectedReceiveSequence(), 0u);

    // The receiver expects kMax - 1 and the sender starts there, so exactly one more record can
    // pass between them.
    OrderedSessionCipher oneBelow(key(1), 7, 0, kMax - 1);
    OrderedSessionCipher lastSender(key(1), 7, kMax - 1);
    EXPECT_EQ(oneBelow.open(lastSender.seal(asBytes("last"))), toBytes("last"));
    EXPECT_EQ(oneBelow.nextExpectedReceiveSequence(), kMax);
}

TEST(EncryptedEnvelope, SerializesSequenceCiphertextTag) {
    // 258 is 0x0102, so the serialized sequence ends in two different bytes and a wrong byte order
    // would show.
    EncryptedEnvelope envelope{258, {0xaa, 0xbb}, Bytes(16, 0xcc)};
    Bytes bytes = envelope.serialized();
    ASSERT_EQ(bytes.size(), 26u);
    EXPECT_EQ(hexString(ByteView(bytes).first(10)), "0000000000000102aabb");
    EXPECT_EQ(EncryptedEnvelope::parse(bytes), envelope);
    // 23 bytes is one short of a sequence and a tag. tryParse answers with an empty result and
    // parse throws, while 24 bytes parse with an empty ciphertext.
    EXPECT_FALSE(EncryptedEnvelope::tryParse(Bytes(23, 0)));
    EXPECT_THROW(EncryptedEnvelope::parse(Bytes(23, 0)), SessionCryptoError);
    auto minimal = EncryptedEnvelope::parse(Bytes(24, 0));
    EXPECT_TRUE(minimal.ciphertext.empty());
    EXPECT_EQ(minimal.tag.size(), 16u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
