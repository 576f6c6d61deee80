/*
 * Remembers which devices are trusted, as one JSON item per device plus one index item listing
 * their IDs, since a SecretStore has no call that lists its items. verify() trusts a device's key
 * at first sight and afterwards accepts only the same key. save() and remove() change the record
 * item first and the index second; allRecords() walks the index and sorts each entry into readable
 * or damaged. Failed store calls are thrown as keychain errors, apart from itemNotFound, which has
 * its own meaning in each place.
 */
#include "hostkit/secrets/trusted_peer_store.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "core/crypto/constant_time.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {
namespace {

// Only the keychain case uses the status, so a locked store's message ends in -25308. The last
// return is reached only by a value outside the enum.
std::string describe(TrustedPeerStoreErrorCase c, SecretStatus status) {
    switch (c) {
        case TrustedPeerStoreErrorCase::keychain:
            return "신뢰 기기 키링 오류가 발생했습니다. 코드: " + std::to_string(status);
        case TrustedPeerStoreErrorCase::keyChanged:
            return "이 기기의 보안 키가 이전 연결과 다릅니다. 기기 초기화 여부를 확인한 뒤 신뢰 "
                   "기록을 직접 삭제하세요.";
        case TrustedPeerStoreErrorCase::invalidStoredRecord:
            return "저장된 신뢰 기기 기록이 손상되었습니다.";
    }
    return {};
}

std::string accountFor(const DeviceID& deviceID) {
    return deviceID.rawValue.uuidString();
}

void require(SecretStatus status) {
    if (status != secret_status::success) throw TrustedPeerStoreError::keychain(status);
}

// Deleting what is not there is success.
void requireDeleted(SecretStatus status) {
    if (status != secret_status::itemNotFound) require(status);
}

// What one record item holds: nothing, a record, or damage.
struct StoredRecord {
    // record is filled exactly when state is present, as readStored() sets them, so the state has
    // to be checked before the record is used.
    enum class State { absent, present, damaged } state = State::absent;
    std::optional<TrustedPeerRecord> record;
};

}  // namespace

TrustedPeerStoreError::TrustedPeerStoreError(TrustedPeerStoreErrorCase c, SecretStatus status)
    : case_(c), status_(status), description_(describe(c, status)) {}

TrustedPeerStore::TrustedPeerStore(SecretStore& store, std::string service)
    : store_(&store), service_(std::move(service)) {}

namespace {

// Separates damage from failure. Text that does not decode comes back as damaged, so allRecords()
// can list it while record() throws; a locked or unreachable store throws here and does not pass
// for a damaged record.
StoredRecord readStored(SecretStore& store, const std::string& service, const DeviceID& deviceID) {
    SecretReadResult result = store.read(service, accountFor(deviceID));
    if (result.status == secret_status::itemNotFound) return {};
    require(result.status);
    if (!result.data) throw TrustedPeerStoreError::keychain(secret_status::success);
    try {
        ByteView bytes = result.data->view();
        auto record = decodeJsonText<TrustedPeerRecord>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return {StoredRecord::State::present, std::move(record)};
    } catch (const JsonCodingError&) {
        return {StoredRecord::State::damaged, std::nullopt};
    }
}

}  // namespace

std::optional<TrustedPeerRecord> TrustedPeerStore::record(const DeviceID& deviceID) {
    StoredRecord stored = readStored(*store_, service_, deviceID);
    if (stored.state == StoredRecord::State::damaged) {
        throw TrustedPeerStoreError::invalidStoredRecord();
    }
    return std::move(stored.record);
}

void TrustedPeerStore::write(const std::string& service, const std::string& account,
                             ByteView data) {
    require(writeSecret(*store_, service, account, data));
}

// The item goes first, so the index does not name a record that was not written. If the index step
// fails, the next save of the same device can list it, because addToIndex() runs each time.
void TrustedPeerStore::save(const TrustedPeerRecord& record) {
    std::string json = encodeJsonText(record);
    write(service_, accountFor(record.deviceID), asBytes(json));
    addToIndex(record.deviceID);
}

std::vector<DeviceID> TrustedPeerStore::loadIndex() {
    SecretReadResult result = store_->read(indexService(), std::string(kIndexAccount));
    if (result.status == secret_status::itemNotFound) return {};
    require(result.status);
    if (!result.data) throw TrustedPeerStoreError::invalidStoredRecord();
    std::vector<DeviceID> index;
    try {
        ByteView bytes = result.data->view();
        index = decodeJsonText<std::vector<DeviceID>>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const JsonCodingError&) {
        throw TrustedPeerStoreError::invalidStoredRecord();
    }
    // An ID listed twice counts as damage: allRecords() would read its item twice and show the
    // device twice.
    std::set<DeviceID> seen;
    for (const DeviceID& id : index) {
        if (!seen.insert(id).second) throw TrustedPeerStoreError::invalidStoredRecord();
    }
    return index;
}

void TrustedPeerStore::saveIndex(const std::vector<DeviceID>& index) {
    // An empty index is stored as no item, which loadIndex() reads back as an empty list.
    if (index.empty()) {
        requireDeleted(store_->remove(indexService(), std::string(kIndexAccount)));
        return;
    }
    std::string json = encodeJsonText(index);
    write(indexService(), std::string(kIndexAccount), asBytes(json));
}

void TrustedPeerStore::addToIndex(const DeviceID& deviceID) {
    std::vector<DeviceID> index = loadIndex();
    if (std::find(index.begin(), index.end(), deviceID) == index.end()) index.push_back(deviceID);
    saveIndex(index);
}

TrustedPeerVerification TrustedPeerStore::verify(const DeviceID& deviceID,
                                                 const std::string& displayName,
                                                 ByteView signingPublicKey,
                                                 std::chrono::system_clock::time_point now) {
    // allRecords() treats a record with an empty key as damaged, so such a key is refused before
    // anything is read or written.
    if (signingPublicKey.empty()) throw TrustedPeerStoreError::invalidStoredRecord();
    std::optional<TrustedPeerRecord> stored = record(deviceID);
    Bytes key(signingPublicKey.begin(), signingPublicKey.end());
    if (!stored) {
        save(TrustedPeerRecord{deviceID, displayName, std::move(key), now, now});
        return TrustedPeerVerification::firstTrust;
    }
    // A different key throws before any save, so the stored key and dates stay, and verify() keeps
    // refusing the device while that record stands.
    if (!constantTimeEquals(stored->signingPublicKey, signingPublicKey)) {
        throw TrustedPeerStoreError::keyChanged();
    }
    save(TrustedPeerRecord{deviceID, displayName, std::move(key), stored->firstTrustedAt, now});
    return TrustedPeerVerification::existingTrust;
}

TrustedPeerListing TrustedPeerStore::allRecords() {
    const std::vector<DeviceID> index = loadIndex();

    struct Entry {
        DeviceID indexID;
        TrustedPeerRecord record;
    };
    std::vector<Entry> readable;
    TrustedPeerListing listing;
    auto markDamaged = [&listing](const DeviceID& id) {
        listing.damaged.push_back({id, accountFor(id)});
    };
    for (const DeviceID& id : index) {
        StoredRecord stored = readStored(*store_, service_, id);
        // An ID in the index whose item is missing is damaged as well. The state is tested first
        // because only a present entry has a record to look at.
        if (stored.state != StoredRecord::State::present ||
            stored.record->signingPublicKey.empty()) {
            markDamaged(id);
            continue;
        }
        readable.push_back({id, std::move(*stored.record)});
    }

    // Two items claiming one receiver: the one stored under that receiver's
    // own account is kept, every other is damaged.
    std::map<DeviceID, int> claims;
    // Counts the records per claimed device. With accounts A and B both holding a record for B,
    // claims[B] is 2: the entry under A is damaged and the one under B is kept.
    for (const Entry& entry : readable) ++claims[entry.record.deviceID];
    std::vector<DeviceID> damagedDuplicates;
    for (const Entry& entry : readable) {
        if (claims[entry.record.deviceID] > 1 && entry.indexID != entry.record.deviceID) {
            damagedDuplicates.push_back(entry.indexID);
        }
    }
    for (Entry& entry : readable) {
        if (std::find(damagedDuplicates.begin(), damagedDuplicates.end(), entry.indexID) !=
            damagedDuplicates.end()) {
            markDamaged(entry.indexID);
        } else {
            listing.records.push_back(std::move(entry.record));
        }
    }
    // Damaged entries in index order.
    std::stable_sort(listing.damaged.begin(), listing.damaged.end(),
                     [&index](const DamagedTrustedPeerEntry& a, const DamagedTrustedPeerEntry& b) {
                         // Needed because duplicates are marked after unreadable entries: with
                         // index A, B, C, where C is unreadable and A a duplicate, the list starts
                         // as C, A and ends as A, C.
                         return std::find(index.begin(), index.end(), a.deviceID) <
                                std::find(index.begin(), index.end(), b.deviceID);
                     });

    // Names as every list of the host orders them (one ordering for the
    // whole host, whatever the process locale).
    std::stable_sort(listing.records.begin(), listing.records.end(),
                     [](const TrustedPeerRecord& a, const TrustedPeerRecord& b) {
                         // Latest verified first; the name decides only between equal times, and
                         // the stable sort leaves full ties in index order.
                         if (a.lastVerifiedAt != b.lastVerifiedAt) {
                             return a.lastVerifiedAt > b.lastVerifiedAt;
                         }
                         return localizedStandardLess(a.displayName, b.displayName);
                     });
    return listing;
}

// If deleting the item fails, the ID stays listed and the call can be repeated. Repeating also
// works when only the index step failed, since an item already gone counts as deleted.
void TrustedPeerStore::remove(const DeviceID& deviceID) {
    requireDeleted(store_->remove(service_, accountFor(deviceID)));
    std::vector<DeviceID> index = loadIndex();
    std::erase(index, deviceID);
    saveIndex(index);
}

// Does not read the index, so it works even when the index is damaged and loadIndex() would throw.
void TrustedPeerStore::removeAll() {
    requireDeleted(store_->removeAll(service_));
    requireDeleted(store_->remove(indexService(), std::string(kIndexAccount)));
}

}  // namespace quorvel
