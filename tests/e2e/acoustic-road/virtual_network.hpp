#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "transport/control/control_stream.hpp"

namespace quorvel::testing {

// A manual runner that also says when its next timer falls due, so that a
// road can stop virtual time at each instant something happens instead of
// jumping past messages still in flight.
class SteppedTaskRunner final : public TaskRunner {
public:
    void post(std::function<void()> task) override { inner_.post(std::move(task)); }
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override {
        if (delay.count() > 0) {
            std::lock_guard lock(mutex_);
            dues_.insert(inner_.now() + static_cast<std::uint64_t>(delay.count()));
        }
        return inner_.postDelayed(delay, std::move(task));
    }
    std::uint64_t now() const override { return inner_.now(); }
    bool runsTasksInCurrentSequence() const override { return inner_.runsTasksInCurrentSequence(); }

    void runUntilIdle() { inner_.runUntilIdle(); }
    // The first instant after now at which a timer was armed to fall due (a
    // cancelled one included: stopping there does no harm).
    std::optional<std::uint64_t> nextDue() {
        std::lock_guard lock(mutex_);
        const auto now = inner_.now();
        while (!dues_.empty() && *dues_.begin() <= now) dues_.erase(dues_.begin());
        if (dues_.empty()) return std::nullopt;
        return *dues_.begin();
    }
    // Runs every task due up to `instant`, then stands there.
    void advanceTo(std::uint64_t instant) {
        const auto now = inner_.now();
        if (instant > now) inner_.advance(std::chrono::nanoseconds(instant - now));
    }

private:
    ManualTaskRunner inner_;
    std::mutex mutex_;
    std::multiset<std::uint64_t> dues_;
};

// The host's clocks as the runner's virtual time: uptime and the continuous
// clock read it, the wall clock runs beside it.
class RunnerClock final : public Clock {
public:
    explicit RunnerClock(const TaskRunner& runner) : runner_(runner) {}
    std::uint64_t uptimeNanoseconds() const override { return runner_.now(); }
    std::uint64_t continuousNanoseconds() const override { return runner_.now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::nanoseconds(runner_.now()));
    }

private:
    const TaskRunner& runner_;
};

// One connection of the virtual network: what each end wrote and what the
// other end has taken in, and whether either end has gone.
struct VirtualLink {
    std::atomic<std::uint64_t> written[2] = {0, 0};
    std::atomic<std::uint64_t> received[2] = {0, 0};
    std::atomic<int> writesInFlight[2] = {0, 0};
    std::atomic<bool> closed = false;

    bool quiet() const {
        return closed || (written[0] == received[1] && written[1] == received[0] &&
                          writesInFlight[0] == 0 && writesInFlight[1] == 0);
    }
};

// One end of a link over a real socket pair. It reads the socket all the
// time, and every chunk it takes in reaches its owner `latency` of virtual
// time after it arrived, on the runner: a message takes a fixed time each
// way whatever the machine's load or how the socket split it. The link
// counts the bytes so that the road knows when nothing is in flight.
class DelayedControlStream final : public ControlStream,
                                   public std::enable_shared_from_this<DelayedControlStream> {
public:
    DelayedControlStream(std::shared_ptr<ControlStream> inner, std::shared_ptr<TaskRunner> runner,
                         std::chrono::nanoseconds latency, std::shared_ptr<VirtualLink> link,
                         int side, std::optional<ControlEndpoint> remote)
        : inner_(std::move(inner)),
          runner_(std::move(runner)),
          latency_(latency),
          link_(std::move(link)),
          side_(side),
          remote_(std::move(remote)) {}

    void setStateHandler(StateHandler handler) override {
        inner_->setStateHandler([link = link_, handler = std::move(handler)](
                                    ControlStreamState state, std::error_code error) {
            if (state == ControlStreamState::failed || state == ControlStreamState::cancelled)
                link->closed = true;
            if (handler) handler(state, error);
        });
    }
    void start() override { inner_->start(); }
    void receive(std::size_t maximum, ReceiveHandler handler) override {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            waiting_ = Waiting{maximum, std::move(handler)};
            first = !reading_;
            reading_ = true;
        }
        if (first) readMore();
        serve();
    }
    void write(Bytes bytes, WriteHandler handler) override {
        link_->written[side_] += bytes.size();
        ++link_->writesInFlight[side_];
        inner_->write(std::move(bytes), completion(std::move(handler)));
    }
    void writeFrom(ByteView bytes, WriteHandler handler) override {
        link_->written[side_] += bytes.size();
        ++link_->writesInFlight[side_];
        inner_->writeFrom(bytes, completion(std::move(handler)));
    }
    void cancel() override {
        link_->closed = true;
        inner_->cancel();
    }
    std::optional<ControlEndpoint> remoteEndpoint() const override {
        return remote_ ? remote_ : inner_->remoteEndpoint();
    }

private:
    struct Arrival {
        Bytes bytes;
        bool end = false;
        std::error_code error;
    };
    struct Waiting {
        std::size_t maximum = 0;
        ReceiveHandler handler;
    };

    void readMore() {
        inner_->receive(64 * 1024, [weak = weak_from_this()](Bytes bytes, bool end,
                                                             std::error_code error) {
            auto self = weak.lock();
            if (!self) return;
            const auto count = bytes.size();
            if (end || error) self->link_->closed = true;
            self->runner_->postDelayed(
                self->latency_, [weak, arrival = Arrival{std::move(bytes), end, error}]() mutable {
                    if (auto owner = weak.lock()) owner->arrive(std::move(arrival));
                });
            // Counted once its delivery is a timer of the runner: a quiet
            // link has nothing the runner does not know of.
            self->link_->received[self->side_] += count;
            if (!end && !error) self->readMore();
        });
    }
    void arrive(Arrival arrival) {
        {
            std::lock_guard lock(mutex_);
            arrived_.push_back(std::move(arrival));
        }
        serve();
    }
    // Hands the oldest arrived bytes to the waiting receive, on the runner
    // and never inside the call that asked for them.
    void serve() {
        Waiting waiting;
        Arrival given;
        {
            std::lock_guard lock(mutex_);
            if (!waiting_ || arrived_.empty()) return;
            waiting = std::move(*waiting_);
            waiting_.reset();
            Arrival& front = arrived_.front();
            if (front.bytes.size() > waiting.maximum) {
                const auto cut = front.bytes.begin() + static_cast<std::ptrdiff_t>(waiting.maximum);
                given.bytes.assign(front.bytes.begin(), cut);
                front.bytes.erase(front.bytes.begin(), cut);
            } else {
                given = std::move(front);
                arrived_.pop_front();
            }
        }
        runner_->post([handler = std::move(waiting.handler), given = std::move(given)]() mutable {
            handler(std::move(given.bytes), given.end, given.error);
        });
    }
    // The write's own completion hops onto the runner; it counts as done once
    // that hop is queued.
    WriteHandler completion(WriteHandler handler) {
        return [link = link_, side = side_, handler = std::move(handler)](std::error_code error) {
            handler(error);
            --link->writesInFlight[side];
        };
    }

    const std::shared_ptr<ControlStream> inner_;
    const std::shared_ptr<TaskRunner> runner_;
    const std::chrono::nanoseconds latency_;
    const std::shared_ptr<VirtualLink> link_;
    const int side_;
    const std::optional<ControlEndpoint> remote_;
    std::mutex mutex_;
    bool reading_ = false;
    std::optional<Waiting> waiting_;
    std::deque<Arrival> arrived_;
};

// Every link of a road.
class VirtualNetwork {
public:
    std::shared_ptr<VirtualLink> add() {
        std::lock_guard lock(mutex_);
        return links_.emplace_back(std::make_shared<VirtualLink>());
    }
    bool quiet() const {
        std::lock_guard lock(mutex_);
        for (const auto& link : links_) {
            if (!link->quiet()) return false;
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualLink>> links_;
};

}  // namespace quorvel::testing
