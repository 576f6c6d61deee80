/*
 * Tests the trusted peer store on top of an in-memory secret store. A receiver's record is an item
 * of its own, under kService with the receiver's UUID as account, while a single index item holds
 * the ids as JSON in the order they were saved. Listing follows the index, so tests compare the
 * public result with the raw items and spoil or fail either one directly. The fixture gives each
 * test an empty pair of stores.
 */
#include "hostkit/secrets/trusted_peer_store.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "core/support/json_coding.hpp"
#include "core/support/localized_standard_compare.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono;
using Operation = InMemorySecretStore::Operation;
using ErrorCase = TrustedPeerStoreErrorCase;

const system_clock::time_point kT = system_clock::time_point(seconds(1'800'000'000));
const std::string kService(TrustedPeerStore::kService);
// The index lives under a service of its own, apart from the records. The name is built here by
// hand and has to match the one the store uses.
const std::string kIndexService = kService + ".index";
const std::string kIndexAccount(TrustedPeerStore::kIndexAccount);

// Gives a repeatable id from a small number; only the low eight bits of `n` count, so 1 and 257
// would be the same receiver. Bytes 6 and 8 carry the version 4 and variant bits of a UUID.
DeviceID id(int n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = static_cast<std::uint8_t>(n);
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    return DeviceID{Uuid(bytes)};
}

// Not a real public key, just 32 equal bytes: enough here because the tests only need keys that
// are the same or different.
Bytes key(std::uint8_t fill) {
    return Bytes(32, fill);
}

template <class F>
std::optional<TrustedPeerStoreError> errorOf(F&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const TrustedPeerStoreError& error) {
        return error;
    }
}

class TrustedPeerStoreTest : public ::testing::Test {
protected:
    // Decodes the raw index item. A missing item and a stored empty list both come back empty, so
    // the test for deletion looks at the item itself.
    std::vector<DeviceID> index() {
        const auto* item = secrets.item(kIndexService, kIndexAccount);
        if (!item) return {};
        return decodeJsonText<std::vector<DeviceID>>(
            std::string(item->data.begin(), item->data.end()));
    }

    // Declared before `store`, which is built from it; members are initialized in this order.
    InMemorySecretStore secrets;
    TrustedPeerStore store{secrets};
};

TEST_F(TrustedPeerStoreTest, FirstTrustThenExistingTrust) {
    EXPECT_EQ(store.verify(id(1), "iPad", key(1), kT), TrustedPeerVerification::firstTrust);
    auto first = store.record(id(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->firstTrustedAt, kT);
    EXPECT_EQ(first->lastVerifiedAt, kT);
    EXPECT_EQ(index(), std::vector<DeviceID>{id(1)});
    EXPECT_TRUE(secrets.item(kService, id(1).rawValue.uuidString()));

    // The key decides, not the name: the new name is accepted and stored, the last verification
    // moves on and the first trust stays.
    EXPECT_EQ(store.verify(id(1), "Kim's iPad", key(1), kT + hours(1)),
              TrustedPeerVerification::existingTrust);
    auto second = store.record(id(1));
    EXPECT_EQ(second->firstTrustedAt, kT);
    EXPECT_EQ(second->lastVerifiedAt, kT + hours(1));
    EXPECT_EQ(second->displayName, "Kim's iPad");
    // A repeated verification must not list the receiver twice.
    EXPECT_EQ(index(), std::vector<DeviceID>{id(1)});
}

TEST_F(TrustedPeerStoreTest, ChangedKeyIsRefusedAndNothingIsWritten) {
    store.verify(id(1), "iPad", key(1), kT);
    // A copy of the bytes, so the later comparison is with what was stored before the refused
    // attempts.
    Bytes stored = secrets.item(kService, id(1).rawValue.uuidString())->data;
    Bytes oneByteOff = key(1);
    oneByteOff[31] = 2;
    // A difference in the last byte, a key one byte short and one a byte too long. The last two
    // hold the same fill byte, so a comparison of the common part alone would accept them.
    for (const Bytes& presented : {oneByteOff, Bytes(31, 1), Bytes(33, 1)}) {
        EXPECT_EQ(errorOf([&] { store.verify(id(1), "iPad", presented, kT + hours(1)); }),
                  TrustedPeerStoreError::keyChanged());
    }
    EXPECT_EQ(secrets.item(kService, id(1).rawValue.uuidString())->data, stored);
    // An empty key is refused even for a receiver that is not yet known.
    EXPECT_EQ(errorOf([&] { store.verify(id(2), "iPad", {}, kT); }),
              TrustedPeerStoreError::invalidStoredRecord());
    // The two items are the record of receiver 1 and the index.
    EXPECT_EQ(secrets.itemCount(), 2u);
}

TEST_F(TrustedPeerStoreTest, EmptyStoreListsNothingAndRemovesQuietly) {
    auto listing = store.allRecords();
    EXPECT_TRUE(listing.records.empty());
    EXPECT_TRUE(listing.damaged.empty());
    // Removing what is not there counts as done, not as an error.
    EXPECT_NO_THROW(store.remove(id(1)));
    EXPECT_NO_THROW(store.removeAll());
}

TEST_F(TrustedPeerStoreTest, ListsByLatestVerificationThenNumericAwareName) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    store.verify(id(1), "iPad 10", key(1), kT);
    store.verify(id(2), "iPad 9", key(2), kT);
    store.verify(id(3), "iPad", key(3), kT + minutes(1));
    store.verify(id(4), "ipad 9", key(4), kT);  // equal to "iPad 9" but for case: keeps index order
    auto listing = store.allRecords();
    std::vector<std::string> names;
    for (const auto& record : listing.records) names.push_back(record.displayName);
    // "iPad" leads because it was verified a minute later. The others share one time and go by
    // name, with numbers compared by value: 9 comes before 10, where plain text order would put
    // "10" first.
    EXPECT_EQ(names, (std::vector<std::string>{"iPad", "iPad 9", "ipad 9", "iPad 10"}));
}

// The trusted list and every other list of the host (receivers, addresses,
// interfaces) order names one way, whatever the process locale: in Swedish,
// a locale's own collation would put "Ärlig" and "Örebro" after "Zeta".
TEST_F(TrustedPeerStoreTest, NamesAreOrderedAsTheHostOrdersEveryOtherList) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("sv_SE"), status);
    const std::vector<std::string> names{"Zeta",   "Örebro", "iPad 10",  "ärlig", "Alpha",
                                         "iPad 9", "Ärlig",  "Ångström", "alpha"};
    // Everything is verified at the same time, so the names alone decide the order. Adding 1 keeps
    // ids and key bytes from being zero.
    for (std::size_t i = 0; i < names.size(); ++i) {
        store.verify(id(static_cast<int>(i) + 1), names[i], key(static_cast<std::uint8_t>(i + 1)),
                     kT);
    }
    std::vector<std::string> listed;
    for (const auto& record : store.allRecords().records) listed.push_back(record.displayName);
    auto expected = names;
    // A stable sort, so names that compare as equal keep the order in which they were saved, as in
    // the store's listing.
    std::stable_sort(expected.begin(), expected.end(), localizedStandardLess);
    // The default locale is shared by the whole process, so it is put back before the checks.
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(listed, expected);
    // Does not rely on the shared comparison: if that followed Swedish rules too, the two lists
    // would still agree and only this check would fail.
    EXPECT_LT(std::find(listed.begin(), listed.end(), "Ärlig"),
              std::find(listed.begin(), listed.end(), "Zeta"));
}

TEST_F(TrustedPeerStoreTest, RemovingTheLastReceiverDeletesTheIndex) {
    store.verify(id(1), "a", key(1), kT);
    store.verify(id(2), "b", key(2), kT);
    store.remove(id(1));
    EXPECT_EQ(index(), std::vector<DeviceID>{id(2)});
    store.remove(id(2));
    // Looks for the item itself, since an index left behind as an empty list would also decode to
    // no ids.
    EXPECT_EQ(secrets.item(kIndexService, kIndexAccount), nullptr);
    EXPECT_EQ(secrets.itemCount(), 0u);
    // Stored again after removal: it goes to the end.
    store.verify(id(2), "b", key(2), kT);
    store.verify(id(1), "a", key(1), kT);
    // Receiver 2 was saved first this time, so the index follows the order of saving and not the
    // ids.
    EXPECT_EQ(index(), (std::vector<DeviceID>{id(2), id(1)}));
}

// One damaged entry never hides the others; each is named so it can be removed.
TEST_F(TrustedPeerStoreTest, DamagedEntriesAreReportedBesideTheReadableOnes) {
    for (int n = 1; n <= 5; ++n)
        store.verify(id(n), "r" + std::to_string(n), key(n), kT + seconds(n));
    // Deleted behind the store's back, so the index still names a receiver without a record.
    secrets.remove(kService, id(2).rawValue.uuidString());                        // record gone
    secrets.put(kService, id(3).rawValue.uuidString(), toBytes("not a record"));  // not JSON
    // Decodes as a valid record, but one without a key cannot vouch for anybody.
    TrustedPeerRecord emptyKey{id(4), "r4", {}, kT, kT};
    secrets.put(kService, id(4).rawValue.uuidString(), toBytes(encodeJsonText(emptyKey)));
    TrustedPeerRecord impostor{id(1), "r5", key(5), kT, kT};  // claims receiver 1 under 5's account
    secrets.put(kService, id(5).rawValue.uuidString(), toBytes(encodeJsonText(impostor)));

    auto listing = store.allRecords();
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].deviceID, id(1));
    std::vector<DamagedTrustedPeerEntry> expected;
    // Damaged entries come in index order and are named by the id from the index. Receiver 5 is
    // therefore reported as 5, although its record claims to be 1.
    for (int n : {2, 3, 4, 5}) expected.push_back({id(n), id(n).rawValue.uuidString()});
    EXPECT_EQ(listing.damaged, expected);
    // Reading one record throws for the same damage that a listing collects.
    EXPECT_EQ(errorOf([&] { store.record(id(3)); }), TrustedPeerStoreError::invalidStoredRecord());

    // Has to work for a record that is gone or unreadable as well, and must clear the index entry
    // too. Removing 5 must leave receiver 1 alone, whose id that record carried.
    for (const auto& entry : listing.damaged) store.remove(entry.deviceID);
    listing = store.allRecords();
    EXPECT_EQ(listing.records.size(), 1u);
    EXPECT_TRUE(listing.damaged.empty());
    EXPECT_EQ(index(), std::vector<DeviceID>{id(1)});
}

TEST_F(TrustedPeerStoreTest, DamagedIndexAndStoreErrorsStillFail) {
    store.verify(id(1), "a", key(1), kT);
    // Fails the first read of the listing. Without the index there is nothing to list, so the
    // status is thrown.
    secrets.failNext(Operation::read, secret_status::interactionNotAllowed);
    EXPECT_EQ(errorOf([&] { store.allRecords(); }),
              TrustedPeerStoreError::keychain(secret_status::interactionNotAllowed));
    // A locked record is a store error, not damage.
    secrets.failItem(kService, id(1).rawValue.uuidString(), secret_status::interactionNotAllowed);
    EXPECT_EQ(errorOf([&] { store.allRecords(); }),
              TrustedPeerStoreError::keychain(secret_status::interactionNotAllowed));
    secrets.clearFailures();
    // With the failure lifted the record is listed again: being locked did not cost it its place.
    EXPECT_EQ(store.allRecords().records.size(), 1u);

    // Valid JSON, but an object where a list of ids is needed.
    secrets.put(kIndexService, kIndexAccount, toBytes("{}"));
    EXPECT_EQ(errorOf([&] { store.allRecords(); }), TrustedPeerStoreError::invalidStoredRecord());
    // A well-formed list that names receiver 1 twice. An id may appear only once, so this counts
    // as damage and is not merged.
    std::string duplicated = "[" + encodeJsonText(id(1)) + "," + encodeJsonText(id(1)) + "]";
    secrets.put(kIndexService, kIndexAccount, toBytes(duplicated));
    EXPECT_EQ(errorOf([&] { store.loadIndex(); }), TrustedPeerStoreError::invalidStoredRecord());

    // Clearing everything works although the index is unreadable, which makes it the way out of
    // that state.
    store.removeAll();
    EXPECT_EQ(secrets.itemCount(), 0u);
    EXPECT_TRUE(store.allRecords().records.empty());
}

TEST_F(TrustedPeerStoreTest, RemoveAllLeavesOtherServicesAlone) {
    secrets.put("app.quorvel.host.identity", "device-signing-key", key(9));
    store.verify(id(1), "a", key(1), kT);
    store.verify(id(2), "b", key(2), kT);
    store.removeAll();
    EXPECT_EQ(secrets.itemCount(), 1u);
    EXPECT_TRUE(secrets.item("app.quorvel.host.identity", "device-signing-key"));

    // Set before verify, which deletes nothing, so the failure is still pending when removeAll
    // runs.
    secrets.failNext(Operation::removeAll, secret_status::authorizationDenied);
    store.verify(id(1), "a", key(1), kT);
    EXPECT_EQ(errorOf([&] { store.removeAll(); }),
              TrustedPeerStoreError::keychain(secret_status::authorizationDenied));
    EXPECT_FALSE(index().empty()) << "after a failing first delete the index is not touched";
}

TEST_F(TrustedPeerStoreTest, SaveReportsStatusesAndKeepsTheWrittenRecord) {
    // The add of a new record fails, and the index must not be written after that: an entry
    // without a record would be listed as damaged.
    secrets.failNext(Operation::add, secret_status::notAvailable);
    EXPECT_EQ(errorOf([&] { store.verify(id(1), "a", key(1), kT); }),
              TrustedPeerStoreError::keychain(secret_status::notAvailable));
    EXPECT_EQ(secrets.itemCount(), 0u);

    // The record is written, the index write fails: the record stays, and
    // its next save lists it again.
    TrustedPeerRecord record{id(1), "a", key(1), kT, kT};
    secrets.failItem(kIndexService, kIndexAccount, secret_status::interactionNotAllowed);
    EXPECT_EQ(errorOf([&] { store.save(record); }),
              TrustedPeerStoreError::keychain(secret_status::interactionNotAllowed));
    // A single record is read by its own account and needs no index, so it is found although no
    // listing shows it yet.
    EXPECT_EQ(store.record(id(1)), record);
    secrets.clearFailures();
    EXPECT_TRUE(store.allRecords().records.empty());
    // Saving the same record again finds it already stored and adds the missing index entry.
    store.save(record);
    EXPECT_EQ(store.allRecords().records, std::vector<TrustedPeerRecord>{record});
}

TEST(TrustedPeerStoreError, Texts) {
    EXPECT_EQ(TrustedPeerStoreError::keychain(-25308).description(),
              "신뢰 기기 키링 오류가 발생했습니다. 코드: -25308");
    EXPECT_EQ(TrustedPeerStoreError::invalidStoredRecord().description(),
              "저장된 신뢰 기기 기록이 손상되었습니다.");
    EXPECT_EQ(TrustedPeerStoreError::keyChanged().description(),
              "이 기기의 보안 키가 이전 연결과 다릅니다. 기기 초기화 여부를 확인한 뒤 신뢰 기록을 "
              "직접 삭제하세요.");
    // Equality includes the status. Otherwise the keychain expectations above would accept any
    // code.
    EXPECT_FALSE(TrustedPeerStoreError::keychain(1) == TrustedPeerStoreError::keychain(2));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
