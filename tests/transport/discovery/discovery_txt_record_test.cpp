/*
 * Pins down the text that discovery puts into TXT records and how strictly it is read back. The
 * hex and decimal readers are tested first, then the two groups built on them: the trusted tag
 * under iv and dt, and the QR pairing answer under the keys that begin with q. The groups are
 * written into one record but read separately, so a bad field in one must not spoil the other. The
 * last test checks how the tag itself is derived from an identifier and a key.
 */
#include "transport/discovery/discovery_txt_record.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "transport/discovery/trusted_discovery_identity.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(LowercaseHex, RoundTripAndStrictReading) {
    const Bytes bytes = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(lowercaseHexString(bytes), "009fa0ff");
    EXPECT_EQ(decodeLowercaseHex("009fa0ff"), bytes);
    // Reading is stricter than usual for hex. "009FA0ff" differs from the good text only in letter
    // case and is refused, as are odd lengths, spaces and signs.
    for (const char* bad : {"", "0", "009FA0ff", "00 1", "0g", "+0", "abc"}) {
        EXPECT_EQ(decodeLowercaseHex(bad), std::nullopt) << "'" << bad << "'";
    }
}

TEST(DecimalInteger, ReaderTable) {
    // Leading zeros and a plus sign are accepted, so different texts can give the same number, but
    // spaces are not trimmed. The limits are exact: 9223372036854775807 is read, and one more
    // gives nothing instead of wrapping. The smallest value needs care in a reader, because its
    // magnitude does not fit a positive 64-bit integer.
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } const cases[] = {
        {"1", 1},
        {"+1", 1},
        {"-42", -42},
        {"0007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"12345678901234567890", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDecimalInteger(c.text), c.value) << "'" << c.text << "'";
    }
}

// 32 hex digits, which is the 16 bytes of a tag.
const char* kValidTag = "00112233445566778899aabbccddeeff";

TEST(TrustedDiscoveryTagReading, Table) {
    // A bad row spoils one field and leaves the other valid. The 30 and 34 digit tags are
    // well-formed hex for 15 and 17 bytes, so it is their length alone that refuses them.
    struct Case {
        const char* what;
        TxtRecord record;
        bool present;
    } const cases[] = {
        {"valid", {{"iv", "1"}, {"dt", kValidTag}}, true},
        {"iv 2", {{"iv", "2"}, {"dt", kValidTag}}, false},
        {"iv missing", {{"dt", kValidTag}}, false},
        {"iv with space", {{"iv", "1 "}, {"dt", kValidTag}}, false},
        {"dt upper case", {{"iv", "1"}, {"dt", "00112233445566778899AABBCCDDEEFF"}}, false},
        {"dt 30 chars", {{"iv", "1"}, {"dt", std::string(kValidTag).substr(2)}}, false},
        {"dt 34 chars", {{"iv", "1"}, {"dt", std::string(kValidTag) + "00"}}, false},
        {"dt odd", {{"iv", "1"}, {"dt", std::string(kValidTag).substr(1)}}, false},
        {"dt empty", {{"iv", "1"}, {"dt", ""}}, false},
        {"dt missing", {{"iv", "1"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseTrustedDiscoveryTag(c.record).has_value(), c.present) << c.what;
    }
    // The table only checks whether a tag was found; this turns the bytes back into text to check
    // their value.
    EXPECT_EQ(lowercaseHexString(*parseTrustedDiscoveryTag({{"iv", "1"}, {"dt", kValidTag}})),
              kValidTag);
}

// The values are chosen to expose mistakes: the identifier is given in upper case and the expiry
// is negative.
QRPairingAdvertisement validAdvertisement() {
    QRPairingAdvertisement advertisement;
    advertisement.formatVersion = 1;
    advertisement.protocolVersion = 33;
    advertisement.invitationID = *Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    advertisement.receiverBinding = Bytes(32, 0xAB);
    for (std::size_t i = 0; i < 32; ++i)
        advertisement.receiverBinding[i] = static_cast<std::uint8_t>(i);
    // The binding now holds 0 to 31 in order, so a shifted or reversed byte would show.
    advertisement.expiresAtSeconds = -1'700'000'000;
    advertisement.authenticationTag = Bytes(32, 0xF0);
    return advertisement;
}

TEST(DiscoveryTXTRecord, WritesBothGroupsAndReadsThemBack) {
    const Bytes tag(16, 0x5A);
    const TxtRecord record = makeDiscoveryTXTRecord(validAdvertisement(), tag);
    EXPECT_EQ(record.at("qv"), "1");
    EXPECT_EQ(record.at("qp"), "33");
    // The identifier was parsed from upper case but is written in lower case, the one form the
    // reader takes.
    EXPECT_EQ(record.at("qi"), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(record.at("qb").substr(0, 6), "000102");
    EXPECT_EQ(record.at("qe"), "-1700000000");
    EXPECT_EQ(record.at("iv"), "1");
    EXPECT_EQ(record.at("dt"), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    EXPECT_EQ(parseQRPairingAdvertisement(record), validAdvertisement());
    EXPECT_EQ(parseTrustedDiscoveryTag(record), tag);
    EXPECT_TRUE(makeDiscoveryTXTRecord(std::nullopt, std::nullopt).empty());
    // A tag of the wrong length is left out rather than written, and with no answer either the
    // record is empty.
    EXPECT_TRUE(makeDiscoveryTXTRecord(std::nullopt, Bytes(15, 1)).empty());
    // The six are qv, qp, qi, qb, qe and qt; without a tag, iv is left out along with dt.
    EXPECT_EQ(makeDiscoveryTXTRecord(validAdvertisement(), std::nullopt).size(), 6u);
}

TEST(DiscoveryTXTRecord, AdvertisementReadingRefusesOneBadField) {
    // Each row edits a fresh valid record. Resizing to 62 digits leaves 31 bytes of sound hex, so
    // the length check has to catch it, while "+1" still reads as 1 because the decimal reader
    // allows a sign.
    struct Case {
        const char* what;
        std::function<void(TxtRecord&)> edit;
        std::optional<std::int64_t> formatVersion;  // nothing: no advertisement
    } const cases[] = {
        {"unchanged", [](TxtRecord&) {}, 1},
        {"qv with plus", [](TxtRecord& r) { r["qv"] = "+1"; }, 1},
        {"qv empty", [](TxtRecord& r) { r["qv"] = ""; }, std::nullopt},
        {"qv leading space", [](TxtRecord& r) { r["qv"] = " 1"; }, std::nullopt},
        {"qv decimal point", [](TxtRecord& r) { r["qv"] = "1.0"; }, std::nullopt},
        {"qv missing", [](TxtRecord& r) { r.erase("qv"); }, std::nullopt},
        {"qp missing", [](TxtRecord& r) { r.erase("qp"); }, std::nullopt},
        {"qi upper case", [](TxtRecord& r) { r["qi"] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"; },
         std::nullopt},
        {"qi not a UUID", [](TxtRecord& r) { r["qi"] = "0a1b2c3d"; }, std::nullopt},
        {"qb 31 bytes", [](TxtRecord& r) { r["qb"].resize(62); }, std::nullopt},
        {"qb 33 bytes", [](TxtRecord& r) { r["qb"] += "00"; }, std::nullopt},
        {"qb upper case", [](TxtRecord& r) { r["qb"][0] = 'A'; }, std::nullopt},
        {"qe 20 digits", [](TxtRecord& r) { r["qe"] = "12345678901234567890"; }, std::nullopt},
        {"qt 31 bytes", [](TxtRecord& r) { r["qt"].resize(62); }, std::nullopt},
        {"qt missing", [](TxtRecord& r) { r.erase("qt"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        // A valid tag goes in beside the answer so that the last check in the loop can show it
        // survives the edit.
        TxtRecord record = makeDiscoveryTXTRecord(validAdvertisement(), Bytes(16, 1));
        c.edit(record);
        auto advertisement = parseQRPairingAdvertisement(record);
        // A refused advertisement becomes an empty optional here, so one comparison covers both
        // outcomes.
        EXPECT_EQ(advertisement ? std::optional(advertisement->formatVersion) : std::nullopt,
                  c.formatVersion)
            << c.what;
        // The other group is read on its own.
        EXPECT_TRUE(parseTrustedDiscoveryTag(record).has_value()) << c.what;
    }
}

TEST(TrustedDiscoveryIdentity, TagOfLowerCasedIdentifier) {
    const Uuid id = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    const Bytes key(32, 0x42);
    auto tag = TrustedDiscoveryIdentity::tag(id, key);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->size(), 16u);
    // Known answer: HMAC-SHA256(key, label + lower-case UUID), first 16 bytes
    // (computed independently with `openssl dgst -sha256 -mac HMAC`).
    EXPECT_EQ(lowercaseHexString(*tag), "f27dd8fca449c1aa163e5979b59e85c1");
    // The upper-case text would give another tag.
    EXPECT_NE(lowercaseHexString(*tag), "ac7cbad5637ce5e8fe1819f411554478");
    // The key must be exactly 32 bytes; one byte fewer or more gives no tag.
    EXPECT_EQ(TrustedDiscoveryIdentity::tag(id, Bytes(31, 1)), std::nullopt);
    EXPECT_EQ(TrustedDiscoveryIdentity::tag(id, Bytes(33, 1)), std::nullopt);
    // The identifiers differ only in their last digit, 1 against 2, and the tags must still
    // differ.
    EXPECT_NE(
        TrustedDiscoveryIdentity::tag(*Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3302"), key),
        tag);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
