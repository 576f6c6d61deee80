#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/model/host_app_model.hpp"
#include "app/model/host_app_model_services.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/discovery/in_process_service_discovery.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "hostkit/input/in_process_pointer_event_source.hpp"
#include "hostkit/permissions/host_permission_probe.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel::testing {

// A display backend whose runtime code a test sets, and which records what
// the model asks of it.
class RecordingVirtualDisplayRuntime final : public VirtualDisplayRuntime {
public:
    std::int32_t runtimeCompatibilityCode() const override { return code; }
    int onlineDisplayCount() const override { return 2; }
    MainDisplay mainDisplay() const override { return {std::uint32_t{7}, 1511.5, 981.4}; }
    bool hasDisplays() const override { return displayCount > 0; }
    void releaseAllDisplays() override {
        displayCount = 0;
        events->push_back("releaseAllDisplays");
    }

    std::int32_t code = 0;
    int displayCount = 0;
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
};

// Builds a model on virtual time with in-memory stores; each test changes
// what it needs before calling makeModel().
struct ModelHarness {
    ManualTaskRunner mainActor;
    std::shared_ptr<ManualTaskRunner> browserQueue = std::make_shared<ManualTaskRunner>();
    ManualClock clock;
    InMemoryUserDefaults memoryDefaults;
    UserDefaults* defaults = &memoryDefaults;
    InMemorySecretStore secrets;
    RecordingVirtualDisplayRuntime displays;
    FakeHostPermissionProbe permissions;
    std::shared_ptr<InProcessServiceDiscovery> discovery =
        std::make_shared<InProcessServiceDiscovery>();
    DesktopLauncher* desktop = nullptr;
    // Opens the receiver connections; none by default.
    std::shared_ptr<ReceiverConnector> connector;

    std::shared_ptr<InProcessPointerEventSource> pointer =
        std::make_shared<InProcessPointerEventSource>();
    // Head-tracking headphones; none by default, as on a computer without.
    std::shared_ptr<HeadMotionSource> headMotion;

    std::shared_ptr<HostAppModel> makeModel() {
        HostAppModelServices services{mainActor, clock,        *defaults,
                                      secrets,   displays,     permissions,
                                      discovery, browserQueue, HostBuildInfo{}};
        services.desktop = desktop;
        services.pointerSource = pointer;
        services.connector = connector;
        services.headMotion = headMotion;
        return HostAppModel::create(std::move(services));
    }

    // Runs both queues until neither has work due.
    void settle() {
        for (int round = 0; round < 10; ++round) {
            browserQueue->runUntilIdle();
            mainActor.runUntilIdle();
        }
    }
};

// Every status text the model publishes, in order, without repeats.
struct StatusRecorder {
    std::vector<std::string> texts;
    ChangeSignal::Subscription subscription;

    explicit StatusRecorder(HostAppModel& model) : last(model.state().statusMessage) {
        subscription = model.changes().subscribe([this, &model] {
            const std::string& text = model.state().statusMessage;
            if (text == last) return;
            last = text;
            texts.push_back(text);
        });
    }
    std::string last;
};

}  // namespace quorvel::testing
