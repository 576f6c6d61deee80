#pragma once

#include <string>

#include "hostkit/secrets/secret_store.hpp"

typedef struct _SecretService SecretService;

namespace quorvel {

// The secret store of a Linux desktop: items of the Secret Service (GNOME
// Keyring, KWallet) in the default collection, with the attributes "service"
// and "account". A collection locks as a whole, which gives "readable only
// while unlocked"; the Secret Service never synchronizes items to another
// device. A missing service is notAvailable and a locked item
// interactionNotAllowed: neither ever reads as "no item", and nothing falls
// back to a plain file. Never prompts. Calls block on the session bus; use one
// thread at a time (the main actor).
class LibsecretSecretStore : public SecretStore {
public:
    LibsecretSecretStore() = default;
    ~LibsecretSecretStore() override;
    LibsecretSecretStore(const LibsecretSecretStore&) = delete;
    LibsecretSecretStore& operator=(const LibsecretSecretStore&) = delete;

    SecretReadResult read(const std::string& service, const std::string& account) override;
    SecretStatus update(const std::string& service, const std::string& account,
                        std::optional<ByteView> data) override;
    SecretStatus add(const std::string& service, const std::string& account,
                     ByteView data) override;
    SecretStatus remove(const std::string& service, const std::string& account) override;
    SecretStatus removeAll(const std::string& service) override;

private:
    // The connection to the Secret Service, opened on first use and again
    // after the service went away.
    SecretStatus connect();
    void disconnect();
    SecretStatus settle(SecretStatus status);

    SecretService* service_ = nullptr;
};

}  // namespace quorvel
