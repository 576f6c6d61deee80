#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/control/control_stream.hpp"

namespace quorvel::testing {

// What the streams of one test wrote and what their ends took in. A test on
// virtual time moves the time only once the sockets have delivered every
// message of the step before, as on a link without delay: otherwise a
// message crossing the I/O threads while the time runs arrives late by
// however long the machine took.
class StreamTraffic {
public:
    // Both ends of one link, counted.
    std::pair<std::shared_ptr<ControlStream>, std::shared_ptr<ControlStream>> watch(
        std::shared_ptr<ControlStream> first, std::shared_ptr<ControlStream> second) {
        auto link = std::make_shared<Link>();
        {
            std::lock_guard lock(mutex_);
            links_.push_back(link);
        }
        return {std::make_shared<End>(std::move(first), link, 0),
                std::make_shared<End>(std::move(second), link, 1)};
    }
    // On every link still open, no write in flight and every byte written
    // has reached the other end's reader.
    bool settled() const {
        std::lock_guard lock(mutex_);
        for (const auto& link : links_) {
            if (!link->settled()) return false;
        }
        return true;
    }
    // No write in flight on any link: what was written has left, though a far
    // end that never reads may not have taken it in.
    bool writesDone() const {
        std::lock_guard lock(mutex_);
        for (const auto& link : links_) {
            if (link->writesInFlight.load() != 0) return false;
        }
        return true;
    }
    // Runs the runner until what its tasks wrote has been read and handled.
    bool drain(ManualTaskRunner& runner) const {
        return pumpUntil(runner, [&] {
            if (!settled()) return false;
            runner.runUntilIdle();
            return settled();
        });
    }

private:
    struct Link {
        std::atomic<int> writesInFlight{0};
        std::atomic<std::uint64_t> written[2]{0, 0};
        std::atomic<std::uint64_t> read[2]{0, 0};
        // A cancelled end, or one that read the end of the stream or an
        // error: what is still on its way is lost, not late.
        std::atomic<bool> closed{false};

        bool settled() const {
            return closed.load() ||
                   (writesInFlight.load() == 0 && written[0].load() == read[1].load() &&
                    written[1].load() == read[0].load());
        }
    };

    class End final : public ControlStream {
    public:
        End(std::shared_ptr<ControlStream> inner, std::shared_ptr<Link> link, int side)
            : inner_(std::move(inner)), link_(std::move(link)), side_(side) {}
        void setStateHandler(StateHandler handler) override {
            inner_->setStateHandler(std::move(handler));
        }
        void start() override { inner_->start(); }
        void receive(std::size_t maximum, ReceiveHandler handler) override {
            inner_->receive(maximum, [counted = reader(), handler = std::move(handler)](
                                         Bytes bytes, bool endOfStream, std::error_code error) {
                const auto count = bytes.size();
                handler(std::move(bytes), endOfStream, error);
                counted(count, endOfStream || error);
            });
        }
        void receiveInto(std::span<std::uint8_t> buffer, ReceiveIntoHandler handler) override {
            inner_->receiveInto(buffer,
                                [counted = reader(), handler = std::move(handler)](
                                    std::size_t count, bool endOfStream, std::error_code error) {
                                    handler(count, endOfStream, error);
                                    counted(count, endOfStream || error);
                                });
        }
        void write(Bytes bytes, WriteHandler handler) override {
            const auto count = bytes.size();
            inner_->write(std::move(bytes), writer(count, std::move(handler)));
        }
        void writeFrom(ByteView bytes, WriteHandler handler) override {
            inner_->writeFrom(bytes, writer(bytes.size(), std::move(handler)));
        }
        void cancel() override {
            link_->closed = true;
            inner_->cancel();
        }
        bool completeOn(TaskRunner& queue) override { return inner_->completeOn(queue); }
        std::optional<ControlEndpoint> remoteEndpoint() const override {
            return inner_->remoteEndpoint();
        }

    private:
        // Counted once the handler has handed the bytes on to its queue.
        std::function<void(std::size_t, bool)> reader() const {
            return [link = link_, side = side_](std::size_t count, bool ended) {
                link->read[side].fetch_add(count);
                if (ended) link->closed = true;
            };
        }
        WriteHandler writer(std::size_t count, WriteHandler handler) const {
            link_->writesInFlight.fetch_add(1);
            link_->written[side_].fetch_add(count);
            return [link = link_, handler = std::move(handler)](std::error_code error) {
                handler(error);
                if (error) link->closed = true;
                link->writesInFlight.fetch_sub(1);
            };
        }

        std::shared_ptr<ControlStream> inner_;
        std::shared_ptr<Link> link_;
        int side_;
    };

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace quorvel::testing
