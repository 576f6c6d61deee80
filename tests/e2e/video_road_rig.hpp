#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/model/video/video_stream_controller.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/video/libavcodec_video_decoder.hpp"
#include "tests/app/model/video_stream_harness.hpp"
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel::test {

// The model's video controller on the real road: the platform's displays,
// sessions and senders, the simulated receiver's video channel on loopback,
// and the receiver's record as the connection road keeps it. start() opens
// the receiver's channel; a test runs it under ASSERT_NO_FATAL_FAILURE, so a
// channel that does not open stops the test with its reason. The main actor
// and the receiver's queue are manual; pump() runs both and hands the
// receiver's confirmations to the controller. Every row status the model
// publishes is noted as a view would see it.
class VideoRoadRig {
public:
    struct Road {
        VideoStreamPlatform platform;
        // A receiver on a USB cable: its tunnels come from this client.
        std::shared_ptr<USBMuxRequesting> usbClient;
        std::optional<USBMuxDevice> usbDevice;
        // Where the receiver writes the elementary stream it received.
        std::optional<std::filesystem::path> streamDump;
    };

    VideoRoadRig(IoRuntime& runtime, std::shared_ptr<ManualTaskRunner> mainActor, Road road)
        : runtime_(runtime),
          mainActor_(std::move(mainActor)),
          publisher_(*mainActor_),
          sessions_(road.platform.sessions) {
        options_.receiver = DeviceID::random();
        options_.videoKey = SymmetricKey(Bytes(32, 0x5c));
        options_.capabilities.nativeWidth = 1280;
        options_.capabilities.nativeHeight = 720;
        options_.capabilities.maximumRefreshRate = 60;
        options_.expectedRemoteHost = "127.0.0.1";
        options_.decodes = true;
        options_.streamDump = road.streamDump;
        usbDevice_ = road.usbDevice;
        receiver_ = SimulatedVideoReceiver::create(runtime_.context(), receiverQueue_, options_,
                                                   [this](ControlMessage message) {
                                                       std::lock_guard guard(lock_);
                                                       fromReceiver_.push_back(std::move(message));
                                                   });
        // A status that lasts less than one pump still shows, as it would in
        // the window.
        statusChanges_ = publisher_.changes().subscribe([this] {
            if (statuses.empty() || statuses.back() != rowStatus()) statuses.push_back(rowStatus());
        });

        controller = VideoStreamController::create(
            VideoStreamController::Services{*mainActor_, clock_, road.platform, road.usbClient,
                                            layout_, cursorInput_},
            publisher_, delegate_);
    }
    ~VideoRoadRig() {
        receiver_->cancel();
        controller.reset();
        mainActor_->runUntilIdle();
        receiverQueue_->runUntilIdle();
        // A session stops on a thread of its own; what it holds of the test's
        // I/O runtime must be gone before the runtime is.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sessions_ && sessions_->hasLiveSessions()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "a stream session never ended";
                break;
            }
            mainActor_->runUntilIdle();
            receiverQueue_->runUntilIdle();
            std::this_thread::yield();
        }
    }
    VideoRoadRig(const VideoRoadRig&) = delete;
    VideoRoadRig& operator=(const VideoRoadRig&) = delete;

    // Opens the receiver's video channel and keeps what it announced in the
    // receiver's record, as the connection road would.
    void start() {
        const std::error_code error = receiver_->start();
        ASSERT_FALSE(error) << "the receiver's video channel did not open: " << error.message();
        std::optional<ControlMessage> ready;
        {
            std::lock_guard guard(lock_);
            for (auto it = fromReceiver_.begin(); it != fromReceiver_.end(); ++it) {
                if (it->getIf<ControlMessageKind::receiverReady>()) {
                    ready = std::move(*it);
                    fromReceiver_.erase(it);
                    break;
                }
            }
        }
        ASSERT_TRUE(ready) << "the receiver opened its channel without announcing it";
        const auto* announced = ready->getIf<ControlMessageKind::receiverReady>();
        ReceiverDescriptor descriptor;
        descriptor.id = options_.receiver;
        descriptor.name = "iPad";
        descriptor.capabilities = options_.capabilities;
        PendingReceiver record = testing::displayReceiverRecord(descriptor, options_.videoKey);
        record.videoPort = announced->videoPort;
        record.videoSessionToken = announced->videoSessionToken;
        record.usbDevice = usbDevice_;
        pending_.insert_or_assign(options_.receiver, std::move(record));
    }

    const DeviceID& id() const { return options_.receiver; }
    SimulatedVideoReceiver& receiver() { return *receiver_; }
    // Where the host sends the receiver's datagrams (a relay in between).
    void setVideoPort(std::uint16_t port) { pending_.at(id()).videoPort = port; }
    // The receiver ends its session: the controller's streams go, then the record.
    void endReceiver() {
        controller->endStreams(id());
        pending_.erase(id());
    }

    std::string rowStatus() const {
        for (const auto& display : publisher_.state().connectedDisplays) {
            if (display.id == id()) return display.status;
        }
        return {};
    }

    void pump() {
        mainActor_->advance(std::chrono::milliseconds(1));
        receiverQueue_->runUntilIdle();
        std::vector<ControlMessage> answers;
        {
            std::lock_guard guard(lock_);
            answers.swap(fromReceiver_);
        }
        for (const auto& message : answers) {
            if (const auto* confirmed =
                    message.getIf<ControlMessageKind::streamConfigurationReady>()) {
                controller->handleStreamConfigurationReady(confirmed->receiver,
                                                           confirmed->configurationID);
            } else if (message.getIf<ControlMessageKind::requestKeyFrame>()) {
                controller->requestKeyFrame(id());
            }
        }
        // What the answers changed is published before the pump returns.
        mainActor_->runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            pump();
        }
        return true;
    }
    // Starts the stream and pumps until the receiver's confirmation activated
    // it, or the receiver was cleaned up.
    bool startAndActivate() {
        controller->startVideoStream(id());
        return pumpUntil([&] { return controller->isVideoActivated(id()) || !cleanups.empty(); });
    }
    // Decodes what arrived since the last call, `look` seeing each picture.
    void watchPictures(const std::function<void(const LibavcodecVideoDecoder::Picture&)>& look) {
        receiverQueue_->runUntilIdle();
        const auto& units = receiver_->frames();
        for (; watched_ < units.size(); ++watched_) {
            if (!watcher_ || watcherCodec_ != units[watched_].codec) {
                watcher_ = std::make_unique<LibavcodecVideoDecoder>(units[watched_].codec);
                watcherCodec_ = units[watched_].codec;
            }
            const auto result = watcher_->decode(units[watched_], true);
            if (result.picture) look(*result.picture);
        }
    }

private:
    // The model's side, on the rig's records and its simulated receiver.
    class RigDelegate final : public VideoStreamController::Delegate {
    public:
        explicit RigDelegate(VideoRoadRig& rig) : rig_(rig) {}

        bool isRunning() const override { return true; }
        DeviceID hostID() const override { return DeviceID::random(); }
        const std::map<DeviceID, PendingReceiver>& pending() const override {
            return rig_.pending_;
        }
        bool updatePending(const DeviceID& id,
                           const std::function<void(PendingReceiver&)>& edit) override {
            auto found = rig_.pending_.find(id);
            if (found == rig_.pending_.end()) return false;
            edit(found->second);
            return true;
        }
        void send(const DeviceID&, ControlMessage message) override {
            rig_.receiver_->handleControlMessage(message);
        }
        std::optional<ControlEndpoint> remoteEndpoint(const DeviceID&) const override {
            return ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", 51349}};
        }
        void cleanupReceiver(const DeviceID&, const std::string& reason) override {
            rig_.cleanups.push_back(reason);
        }
        void reconnectAfterBackoff(const DeviceID&) override {}
        void suppressAutomaticReconnect(const DeviceID&) override {}
        void planAutomaticConnections() override {}
        void markRoleReady(const DeviceID&, DeviceSessionRoles) override {}
        void refreshRemoteInputGrants() override {}
        void refreshCurrentPointer() override {}
        void displaysChanged(const std::vector<ConnectedDisplaySummary>&) override {}
        // No layout here: the rebuild alone.
        void handleDisplayConfigurationChange(const DeviceID& id,
                                              const ReceiverDescriptor& descriptor) override {
            rig_.controller->reconfigureDisplay(id, descriptor);
        }

    private:
        VideoRoadRig& rig_;
    };
    RigDelegate delegate_{*this};

public:
    std::shared_ptr<VideoStreamController> controller;
    std::vector<std::string> cleanups;
    std::vector<std::string> statuses;

private:
    IoRuntime& runtime_;
    std::shared_ptr<ManualTaskRunner> mainActor_;
    std::shared_ptr<ManualTaskRunner> receiverQueue_ = std::make_shared<ManualTaskRunner>();
    ManualClock clock_;
    SimulatedVideoReceiver::Options options_;
    std::shared_ptr<SimulatedVideoReceiver> receiver_;
    std::mutex lock_;
    std::vector<ControlMessage> fromReceiver_;
    std::optional<USBMuxDevice> usbDevice_;
    std::map<DeviceID, PendingReceiver> pending_;
    HostStatePublisher publisher_;
    ChangeSignal::Subscription statusChanges_;
    std::shared_ptr<VideoStreamSessionFactory> sessions_;
    test::NullStreamLayoutSeam layout_;
    NullStreamCursorInputSeam cursorInput_;
    std::unique_ptr<LibavcodecVideoDecoder> watcher_;
    std::optional<VideoCodec> watcherCodec_;
    std::size_t watched_ = 0;
};

}  // namespace quorvel::test
