/*
 * Pins the behaviour of the small connection helpers: session limits, typed addresses, role
 * titles, remembered roles, USB bindings, trusted-receiver lookups and the choice of a Bonjour
 * address. The stateless helpers are called with plain values and their results compared, mostly
 * row by row from a table. RememberedSessionRoles and TrustedUSBBindings keep state, so they are
 * built over an InMemoryUserDefaults that the tests also read and write directly, which fixes the
 * stored form as well as the returned value. Instants are passed in as fixed values, so no result
 * depends on the wall clock. User-facing texts are compared whole, so rewording one in a helper
 * means changing it here too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/model/connection/host_bonjour_service_resolver.hpp"
#include "app/model/connection/receiver_limits.hpp"
#include "app/model/connection/remembered_session_roles.hpp"
#include "app/model/connection/role_set_title.hpp"
#include "app/model/connection/trusted_receivers.hpp"
#include "app/model/connection/trusted_usb_bindings.hpp"
#include "app/model/connection/typed_receiver_address.hpp"
#include "app/model/settings/host_settings_keys.hpp"
#include "core/crypto/ed25519.hpp"
#include "core/pairing/trusted_reconnect_backoff.hpp"
#include "transport/discovery/trusted_discovery_identity.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The sets behave as bit masks: the stored numbers further down read back 1 as display, 3 as
// display with audio and 4 as the sensor, while 8 is the input controller. DeviceSessionRoles{5}
// is therefore display with sensor, a mix that both the limits and the remembered roles turn down.
const DeviceSessionRoles kDisplay = DeviceSessionRoles::display;
const DeviceSessionRoles kAudio = DeviceSessionRoles::audio;
const DeviceSessionRoles kBoth = DeviceSessionRoles::displayAndAudio;
const DeviceSessionRoles kSensor = DeviceSessionRoles::calibrationSensor;
const DeviceSessionRoles kInput = DeviceSessionRoles::inputController;

// An empty optional from refusal() means the new session is admitted; otherwise the text says
// which rule stopped it. The existing sessions and the beta switch are passed in, so the rule
// keeps no state of its own between rows.
TEST(ReceiverLimits, RefusesWithTheTextOfItsRule) {
    const std::string twoText =
        "현재 우선 지원 범위는 화면·오디오 1·2대입니다. 세부 연결 설정에서 3·4대 베타를 "
        "명시적으로 켤 수 있습니다.";
    const std::string fourText =
        "3·4대 베타 연결을 포함한 화면·오디오 최대 4대 한도에 도달했습니다.";
    struct Case {
        const char* what;
        std::vector<DeviceSessionRoles> existing;
        DeviceSessionRoles requested;
        bool beta;
        std::optional<std::string> refusal;
    };
    // With beta off, one existing session leaves room for a second, and two existing sessions
    // refuse the third. With beta on, the third passes and the fifth is refused. A session holding
    // both display and audio takes one place, not two. A sensor is admitted beside two displays,
    // so it does not count towards that limit, but a second sensor is refused by its own rule. The
    // last three rows have no existing session, which shows that the role set itself is what is
    // refused.
    const Case cases[] = {
        {"first display", {}, kDisplay, false, std::nullopt},
        {"second display", {kBoth}, kDisplay, false, std::nullopt},
        {"third display, beta off", {kBoth, kAudio}, kDisplay, false, twoText},
        {"third display, beta on", {kBoth, kAudio}, kDisplay, true, std::nullopt},
        {"fifth display, beta on", {kBoth, kAudio, kDisplay, kDisplay}, kDisplay, true, fourText},
        {"sensor beside two displays", {kBoth, kDisplay}, kSensor, false, std::nullopt},
        {"second sensor",
         {kSensor},
         kSensor,
         false,
         "전용 iPhone 보정 센서는 한 번에 1대만 연결할 수 있습니다."},
        {"input controller",
         {},
         kInput,
         false,
         "입력 전용 연결 기능은 현재 제품에서 지원하지 않습니다."},
        {"sensor with display",
         {},
         DeviceSessionRoles{5},
         false,
         "안전하지 않은 기기 역할 조합을 차단했습니다."},
        {"empty roles",
         {},
         DeviceSessionRoles{},
         false,
         "안전하지 않은 기기 역할 조합을 차단했습니다."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReceiverLimits::refusal(c.existing, c.requested, c.beta), c.refusal) << c.what;
    }
}

// The result is the text to dial, not merely a yes or no: surrounding blanks and the brackets of
// an IPv6 literal are removed, while the zone after the percent sign is kept because a link-local
// address needs it to name the interface.
TEST(TypedReceiverAddress, AcceptsOnlyLocalHostsAndGivesTheHostToDial) {
    struct Case {
        std::string typed;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"192.168.0.10", "192.168.0.10"},
        {" \n ipad.local \t\n", "ipad.local"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"[fe80::1%eth0]", "fe80::1%eth0"},
        {"127.0.0.1", "127.0.0.1"},
        {"ipad local", std::nullopt},
        // The zone is left out of the local test, never out of the blank test.
        {"fe80::1%en 0", std::nullopt},
        {"[fe80::1%eth\t0]", std::nullopt},
        {"fe80::1%eth\xe3\x80\x80"
         "0",
         std::nullopt},  // an ideographic space
        {"8.8.8.8", std::nullopt},
        {"127.0.0.1:80", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"ipad\x01.local", std::nullopt},
        {"ipad\x7f.local", std::nullopt},
        {"ipad\xe2\x80\x8b.local", std::nullopt},  // a zero-width space
        {std::string(250, 'a') + ".local", std::nullopt},
        {"example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypedReceiverAddress::host(c.typed), c.host) << c.typed;
    }
    // 255 bytes is the longest a host name may be.
    EXPECT_TRUE(TypedReceiverAddress::host(std::string(249, 'a') + ".local"));
}

TEST(RoleSetTitle, NamesEachSetAndEveryOtherAsTheChosenRoles) {
    EXPECT_EQ(roleSetTitle(kBoth), "화면과 오디오");
    EXPECT_EQ(roleSetTitle(kDisplay), "화면 전용");
    EXPECT_EQ(roleSetTitle(kAudio), "오디오 전용");
    EXPECT_EQ(roleSetTitle(kSensor), "전용 iPhone 보정 센서");
    EXPECT_EQ(roleSetTitle(kInput), "지원 종료된 입력 연결");
    // A mixed set and the empty set both get the neutral title, so the function has a text to
    // return even for a value that no session should be opened with.
    EXPECT_EQ(roleSetTitle(DeviceSessionRoles{5}), "선택한 역할");
    EXPECT_EQ(roleSetTitle(DeviceSessionRoles{}), "선택한 역할");
}

// Reading can also write: when roles() meets the stored input-controller set it returns display
// and replaces the stored number. The other unusable values simply yield the roles of the preset
// passed by the caller.
TEST(RememberedSessionRoles, FallsBackToThePresetAndRewritesTheInputControllerSet) {
    InMemoryUserDefaults defaults;
    RememberedSessionRoles remembered(defaults);
    const DeviceID receiver{*Uuid::parse("3F2A0C1D-0000-4000-8000-00000000ABCD")};
    const std::string key = RememberedSessionRoles::key(receiver);
    // The UUID was parsed from upper-case text, yet the key holds it in lower case. The key must
    // stay stable, since a changed spelling would no longer find the choices already stored.
    EXPECT_EQ(key, "Quorvel.Host.DeviceSessionRoles.v1.3f2a0c1d-0000-4000-8000-00000000abcd");
    struct Case {
        const char* what;
        std::optional<DefaultsValue> stored;
        DeviceSessionRoles expected;
    };
    // The preset used for these rows is audio only, so a fallback shows up as audio and cannot be
    // mistaken for a stored display choice. A text "3" is not read as the number 3. The value 300
    // must be refused as a whole; cut to one byte it would become 44. The input-controller row has
    // to stay last, because the check after the loop looks at what it left in the store.
    const Case cases[] = {
        {"nothing stored", std::nullopt, kAudio},
        {"text", DefaultsValue("3"), kAudio},
        {"display", DefaultsValue(1), kDisplay},
        {"both", DefaultsValue(3), kBoth},
        {"sensor", DefaultsValue(4), kSensor},
        {"empty", DefaultsValue(0), kAudio},
        {"unknown bits", DefaultsValue(16), kAudio},
        {"sensor with display", DefaultsValue(5), kAudio},
        {"speaker with sensor", DefaultsValue(6), kAudio},
        {"more than a byte", DefaultsValue(300), kAudio},
        {"input controller", DefaultsValue(8), kDisplay},
    };
    for (const auto& c : cases) {
        // Clearing the key first keeps one row's value from leaking into the next, which matters
        // for the row that stores nothing.
        defaults.remove(key);
        if (c.stored) defaults.set(key, *c.stored);
        EXPECT_EQ(remembered.roles(receiver, DeviceSessionPreset::audioOnly), c.expected) << c.what;
    }
    // The last row stored 8, and reading it rewrote the entry to 1, the number for display.
    EXPECT_EQ(defaults.integer(key), 1);
    // Without a receiver there is no key to look up, so the preset decides although the store
    // still holds a value for another receiver.
    EXPECT_EQ(remembered.roles(std::nullopt, DeviceSessionPreset::displayOnly), kDisplay);

    remembered.remember(kInput, receiver);
    EXPECT_EQ(defaults.integer(key), 1);
    remembered.remember(kBoth, receiver);
    EXPECT_EQ(defaults.integer(key), 3);
    // A set that could not be read back is not written: the 3 stored just before survives.
    remembered.remember(DeviceSessionRoles{5}, receiver);
    EXPECT_EQ(defaults.integer(key), 3);
}

TEST(TrustedUSBBindings, BindingNamesKeepLettersMarksAndDigitsLowerCased) {
    EXPECT_EQ(TrustedUSBBindings::bindingName("AB-12c"), "ab12c");
    // A name made only of punctuation becomes empty, and an empty name cannot serve as a binding,
    // as the tests below show for bind() and isBound().
    EXPECT_EQ(TrustedUSBBindings::bindingName("--::"), "");
    EXPECT_EQ(TrustedUSBBindings::bindingName("00008110-001A2B3C4D5E"), "00008110001a2b3c4d5e");
    // Letters and combining marks of any script stay; blanks and symbols go.
    EXPECT_EQ(TrustedUSBBindings::bindingName("ÄÖ e\xcc\x81 ★ ٣"), "äöe\xcc\x81٣");
}

TEST(TrustedUSBBindings, AStoredEntryThatIsNotUsableIsDroppedAlone) {
    InMemoryUserDefaults defaults;
    const std::string a = "3f2a0c1d-0000-4000-8000-00000000abcd";
    const std::string b = "11111111-2222-4333-8444-555555555555";
    // Two of these seven entries survive. The others fail because the value is a number, the text
    // is no UUID, the name has 129 characters where 128 is still accepted, the name holds a hyphen
    // that the normalised form would have dropped, or the name is empty. Two names may point to
    // the same receiver.
    defaults.set(host_settings_keys::trustedUSBBindings,
                 DefaultsValue(DefaultsDictionary{
                     {"serialone", DefaultsValue(a)},
                     {"number", DefaultsValue(7)},
                     {"notauuid", DefaultsValue("hello")},
                     {std::string(129, 'x'), DefaultsValue(b)},
                     {std::string(128, 'y'), DefaultsValue(b)},
                     {"with-hyphen", DefaultsValue(b)},
                     {"", DefaultsValue(b)},
                 }));
    TrustedUSBBindings bindings(defaults);
    bindings.load();
    ASSERT_EQ(bindings.bindings().size(), 2u);
    EXPECT_EQ(bindings.bindings().at("serialone"), DeviceID{*Uuid::parse(a)});
    EXPECT_EQ(bindings.bindings().at(std::string(128, 'y')), DeviceID{*Uuid::parse(b)});

    // The next save writes only what was kept, lower-case UUID texts.
    const DeviceID receiver{*Uuid::parse(b)};
    EXPECT_TRUE(bindings.bind(USBMuxDevice{3, "SERIAL-Two", "USB"}, receiver));
    // The serial "--" normalises to an empty name, so bind() reports false and the stored
    // dictionary gains no entry from it.
    EXPECT_FALSE(bindings.bind(USBMuxDevice{4, "--", "USB"}, receiver));
    const auto stored = defaults.dictionary(host_settings_keys::trustedUSBBindings);
    ASSERT_TRUE(stored);
    // Three entries remain: the two that survived loading plus "serialtwo", the normalised form of
    // "SERIAL-Two". The unusable ones are gone from the store as well, since saving replaces the
    // whole dictionary.
    EXPECT_EQ(stored->size(), 3u);
    EXPECT_EQ(stored->at("serialtwo"), DefaultsValue(b));
}

TEST(TrustedUSBBindings, TheTrustedDeviceIsTheFirstListedOneBoundToTheReceiver) {
    InMemoryUserDefaults defaults;
    TrustedUSBBindings bindings(defaults);
    const DeviceID mine = DeviceID::random();
    const DeviceID other = DeviceID::random();
    const USBMuxDevice first{1, "AAA-1", "USB"};
    const USBMuxDevice second{2, "BBB-2", "USB"};
    const USBMuxDevice punctuation{3, "::", "USB"};
    bindings.bind(second, mine);
    bindings.bind(first, other);
    // The candidates are walked in the order given and those not bound to this receiver are passed
    // over: the punctuation device has an empty name, and the first device belongs to the other
    // receiver.
    EXPECT_EQ(bindings.trustedUSBDevice(mine, {punctuation, first, second}), second);
    EXPECT_FALSE(bindings.trustedUSBDevice(mine, {punctuation, first}));
    EXPECT_FALSE(bindings.isBound(punctuation, mine));
    // Removing a receiver drops its bindings alone; the other receiver still finds its device
    // afterwards.
    bindings.removeReceiver(mine);
    EXPECT_FALSE(bindings.trustedUSBDevice(mine, {second}));
    EXPECT_EQ(bindings.trustedUSBDevice(other, {first}), first);
}

// Makes a record with a new random ID and a new key on each call, so records with equal names
// still differ in the discovery tag derived from ID and key. Both trust instants are set to the
// given time.
TrustedPeerRecord trustedRecord(std::string name, std::chrono::system_clock::time_point verified) {
    TrustedPeerRecord record;
    record.deviceID = DeviceID::random();
    record.displayName = std::move(name);
    record.signingPublicKey = Ed25519PrivateKey::generate().publicKeyRawRepresentation();
    record.firstTrustedAt = verified;
    record.lastVerifiedAt = verified;
    return record;
}

DiscoveredReceiver discovered(std::string service, std::optional<Bytes> tag) {
    DiscoveredReceiver receiver;
    receiver.endpoint = ServiceEndpoint{std::move(service), "_quorvel._tcp", "local.", {}};
    // Read from the endpoint because the service argument has already been moved into it.
    receiver.displayName = receiver.endpoint.name;
    receiver.trustedDiscoveryTag = std::move(tag);
    return receiver;
}

TEST(TrustedReceivers, TagsNameTheFirstMatchingRecordAndPausesFollowThem) {
    const auto now = std::chrono::system_clock::time_point(1'800'000'000s);
    const auto older = trustedRecord("오래된 iPad", now - 2h);
    const auto newer = trustedRecord("새 iPhone", now - 1min);
    const std::vector<TrustedPeerRecord> records{newer, older};
    // The older record is second in the list, so a tag found here proves that the lookup goes by
    // device ID and not by position.
    const auto olderTag = TrustedReceivers::discoveryTag(records, older.deviceID);
    ASSERT_TRUE(olderTag);
    EXPECT_EQ(olderTag,
              TrustedDiscoveryIdentity::tag(older.deviceID.rawValue, older.signingPublicKey));

    EXPECT_EQ(TrustedReceivers::deviceFor(records, discovered("a", olderTag)), older.deviceID);
    EXPECT_FALSE(TrustedReceivers::deviceFor(records, discovered("b", std::nullopt)));
    // Sixteen bytes have the length of a tag but match no record, so the announcement stays
    // unknown instead of being given to the nearest entry.
    EXPECT_FALSE(TrustedReceivers::deviceFor(records, discovered("c", Bytes(16, 1))));
    EXPECT_EQ(TrustedReceivers::name(records, newer.deviceID), "새 iPhone");
    EXPECT_EQ(TrustedReceivers::name(records, DeviceID::random()), "신뢰 기기");

    const std::set<DeviceID> paused{older.deviceID};
    EXPECT_TRUE(TrustedReceivers::isSuppressed(records, paused, discovered("a", olderTag)));
    EXPECT_FALSE(TrustedReceivers::isSuppressed(records, paused, discovered("b", std::nullopt)));
    // Pausing the newer device does not silence the older one: the tag is first resolved to a
    // device, and that device is then looked up in the paused set.
    EXPECT_FALSE(
        TrustedReceivers::isSuppressed(records, {newer.deviceID}, discovered("a", olderTag)));
}

TEST(TrustedReceivers, TheReconnectWindowCountsAFutureVerificationAsOutside) {
    const auto now = std::chrono::system_clock::time_point(1'800'000'000s);
    struct Case {
        const char* what;
        std::chrono::system_clock::duration age;
        TrustedReconnectWindow window;
        bool permitted;
    };
    // A negative age puts the verification after now: minus ten minutes becomes now plus ten. The
    // timed windows refuse it, so a clock that was set back cannot stretch them, while the window
    // without a time limit ignores the age.
    const Case cases[] = {
        {"59 minutes, one hour", 59min, TrustedReconnectWindow::oneHour, true},
        {"61 minutes, one hour", 61min, TrustedReconnectWindow::oneHour, false},
        {"23 hours, one day", 23h, TrustedReconnectWindow::oneDay, true},
        {"25 hours, one day", 25h, TrustedReconnectWindow::oneDay, false},
        {"future, one hour", -10min, TrustedReconnectWindow::oneHour, false},
        {"future, one day", -10min, TrustedReconnectWindow::oneDay, false},
        {"future, until revoked", -10min, TrustedReconnectWindow::untilRevoked, true},
        {"a year, until revoked", 24h * 365, TrustedReconnectWindow::untilRevoked, true},
    };
    for (const auto& c : cases) {
        const auto record = trustedRecord("iPad", now - c.age);
        EXPECT_EQ(
            TrustedReceivers::permitsAutomaticReconnect({record}, record.deviceID, c.window, now),
            c.permitted)
            << c.what;
    }
    // Even the unlimited window needs a trusted record; with an empty list the answer is no.
    EXPECT_FALSE(TrustedReceivers::permitsAutomaticReconnect(
        {}, DeviceID::random(), TrustedReconnectWindow::untilRevoked, now));
}

TEST(TrustedReceivers, TheBackOffTextShowsOneDecimal) {
    std::vector<std::string> texts;
    // The delays double from 0.5 to 8 seconds over the first five attempts, then go to 15 and stay
    // at 30 from the seventh on. Eight attempts are taken so that the ceiling is seen twice.
    for (int attempt = 1; attempt <= 8; ++attempt) {
        texts.push_back(
            TrustedReceivers::reconnectScheduledText(TrustedReconnectBackoff::delay(attempt)));
    }
    const auto text = [](const char* seconds) {
        return std::string("연결이 예기치 않게 끊겨 ") + seconds +
               "초 후 안전하게 자동 재연결합니다.";
    };
    EXPECT_EQ(texts,
              (std::vector<std::string>{text("0.5"), text("1.0"), text("2.0"), text("4.0"),
                                        text("8.0"), text("15.0"), text("30.0"), text("30.0")}));
}

TEST(TrustedReceivers, ACopiedTagDoesNotAlwaysWinTheNetworkRoute) {
    const Bytes tag(16, 9);
    // A copy of the tag listed before the genuine receiver.
    const std::vector<DiscoveredReceiver> listed{
        discovered("copy", tag), discovered("unrelated", Bytes(16, 2)), discovered("genuine", tag)};
    // The caller owns the set of tried services and adds to it after each pick; the test does so
    // by hand between calls, which is what moves the choice on to the next match.
    std::set<TrustedReceivers::ServiceKey> tried;
    auto next = TrustedReceivers::nextNetworkRoute(tag, listed, tried);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->endpoint.name, "copy");
    tried.insert(TrustedReceivers::serviceKey(next->endpoint));
    next = TrustedReceivers::nextNetworkRoute(tag, listed, tried);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->endpoint.name, "genuine");
    tried.insert(TrustedReceivers::serviceKey(next->endpoint));
    // Every match tried: the first again.
    next = TrustedReceivers::nextNetworkRoute(tag, listed, tried);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->endpoint.name, "copy");
    // Starting over applies to matching services only. With a tag that nothing announces, the
    // result is empty instead of an unrelated service.
    EXPECT_FALSE(TrustedReceivers::nextNetworkRoute(Bytes(16, 5), listed, tried));
}

TEST(HostBonjourServiceResolver, PicksTheBestLocalAddressAndNeverTheHostName) {
    using Error = HostBonjourResolutionErrorCase;
    struct Case {
        const char* what;
        ServiceResolutionResult resolution;
        std::variant<HostPortEndpoint, Error> expected;
    };
    // Together the rows give the ranking: private IPv4, then a unique local IPv6 address, then
    // link-local IPv4, then link-local IPv6. Between two private IPv4 addresses the one listed
    // first is taken here. An empty host name or port 0 makes the service invalid even with a
    // usable address, although the host name itself is not what gets dialled. A failed resolution
    // is reported as timed out.
    const Case cases[] = {
        {"private IPv4 first",
         ServiceResolution{"ipad.local.", 51349, {"fe80::1%en0", "192.168.1.20", "10.0.0.5"}},
         HostPortEndpoint{"192.168.1.20", 51349}},
        {"link-local IPv4 over IPv6",
         ServiceResolution{"ipad.local.", 51349, {"fe80::2%en1", "169.254.3.4"}},
         HostPortEndpoint{"169.254.3.4", 51349}},
        {"IPv6 over link-local",
         ServiceResolution{"ipad.local.", 7, {"169.254.3.4", "fd00::5", "::1"}},
         HostPortEndpoint{"fd00::5", 7}},
        {"only public addresses", ServiceResolution{"ipad.local.", 51349, {"8.8.8.8"}},
         Error::invalidService},
        {"no address", ServiceResolution{"ipad.local.", 51349, {}}, Error::invalidService},
        {"no host name", ServiceResolution{"", 51349, {"192.168.1.20"}}, Error::invalidService},
        {"port 0", ServiceResolution{"ipad.local.", 0, {"192.168.1.20"}}, Error::invalidService},
        {"not resolved", Failure::make("Avahi", 1, {}), Error::timedOut},
    };
    for (const auto& c : cases) {
        const auto result = HostBonjourServiceResolver::endpointFor(c.resolution);
        if (const auto* endpoint = std::get_if<HostPortEndpoint>(&c.expected)) {
            // The assertion guards the std::get below, which would throw on the wrong alternative.
            // It also leaves the test at once, so later rows do not run after such a mismatch.
            ASSERT_TRUE(std::holds_alternative<HostPortEndpoint>(result)) << c.what;
            EXPECT_EQ(std::get<HostPortEndpoint>(result), *endpoint) << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<HostBonjourResolutionError>(result)) << c.what;
            EXPECT_EQ(std::get<HostBonjourResolutionError>(result).errorCase(),
                      std::get<Error>(c.expected))
                << c.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
