#pragma once

#include <mutex>
#include <utility>

#include "hostkit/motion/head_motion_source.hpp"

namespace quorvel {

// Head motion a test or a demonstration plays: headphones that connect and
// disconnect when told, an authorization it sets, and readings and errors it
// delivers on the caller's thread while motion updates run. Any thread.
class InProcessHeadMotionSource final : public HeadMotionSource {
public:
    HeadMotionAuthorization authorization() const override {
        std::lock_guard lock(mutex_);
        return authorization_;
    }
    bool isDeviceMotionAvailable() const override {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    bool isDeviceMotionActive() const override {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    void startConnectionUpdates(std::function<void()> onConnect,
                                std::function<void()> onDisconnect) override {
        std::lock_guard lock(mutex_);
        onConnect_ = std::move(onConnect);
        onDisconnect_ = std::move(onDisconnect);
    }
    void stopConnectionUpdates() override {
        std::lock_guard lock(mutex_);
        onConnect_ = nullptr;
        onDisconnect_ = nullptr;
    }
    void startDeviceMotionUpdates(std::function<void(const Update&)> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        ++motionStarts_;
    }
    void stopDeviceMotionUpdates() override {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }

    void setAuthorization(HeadMotionAuthorization authorization) {
        std::lock_guard lock(mutex_);
        authorization_ = authorization;
    }
    // The headphones come or go; the connection observer hears of it.
    void connect() { setConnected(true); }
    void disconnect() { setConnected(false); }
    // Delivered only while motion updates run.
    void deliver(const HeadMotionReading& reading) { send(Update{reading, std::nullopt}); }
    void fail(std::string error) { send(Update{std::nullopt, std::move(error)}); }
    int motionStarts() const {
        std::lock_guard lock(mutex_);
        return motionStarts_;
    }

private:
    void setConnected(bool connected) {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex_);
            connected_ = connected;
            observer = connected ? onConnect_ : onDisconnect_;
        }
        if (observer) observer();
    }
    void send(const Update& update) {
        std::function<void(const Update&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(update);
    }

    mutable std::mutex mutex_;
    HeadMotionAuthorization authorization_ = HeadMotionAuthorization::notDetermined;
    bool connected_ = false;
    std::function<void()> onConnect_;
    std::function<void()> onDisconnect_;
    std::function<void(const Update&)> handler_;
    int motionStarts_ = 0;
};

}  // namespace quorvel
