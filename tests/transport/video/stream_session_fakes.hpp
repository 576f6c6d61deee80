/*
 * Stands in for the capture, encoder and sender of a stream session. What the session asks for is
 * logged in public fields, while a test pushes events the other way by hand, with deliver() and
 * stopByItself() on the capture and emit() on the encoder. Failures are exception pointers set
 * beforehand and rethrown by the matching call. The wait for a complete frame is the one timed
 * step, and it runs on the task runner given to the capture, so the test's runner decides when it
 * ends.
 */
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/task_runner.hpp"
#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/video_encoding.hpp"
#include "transport/video/video_packet_sending.hpp"

// Scriptable parts of a stream session: each records what it was asked and
// fails when the test says so.
namespace quorvel::testing {

class FakeCapture final : public DisplayCapturing {
public:
    explicit FakeCapture(std::shared_ptr<TaskRunner> timers) : timers_(std::move(timers)) {}

    std::vector<std::string> calls;
    std::deque<std::exception_ptr> startFailures;  // one per start; null = succeeds
    std::exception_ptr updateFailure;
    std::exception_ptr stopFailure;
    // Runs once inside the next start(), before its outcome is decided, so a test can act while a
    // start is under way.
    std::function<void()> duringStart;
    std::deque<bool> deliversCompleteFrame;  // per wait; empty = true
    std::uint32_t runningDisplay = 0;
    bool running = false;

    // Logged before anything can fail, so a failed start still shows in calls, while running and
    // runningDisplay change only on success. Display 3 at 1920x1080 and 60 fps with the cursor
    // reads "start 3 1920x1080@60 cursor".
    void start(std::uint32_t displayID, int width, int height, int fps, bool,
               bool showsCursor) override {
        calls.push_back("start " + std::to_string(displayID) + " " + std::to_string(width) + "x" +
                        std::to_string(height) + "@" + std::to_string(fps) +
                        (showsCursor ? " cursor" : ""));
        // Emptied before it is called, so a start() made from inside the hook does not run it
        // again.
        if (duringStart) std::exchange(duringStart, nullptr)();
        if (!startFailures.empty()) {
            auto failure = startFailures.front();
            startFailures.pop_front();
            if (failure) std::rethrow_exception(failure);
        }
        running = true;
        runningDisplay = displayID;
    }
    void update(int fps, double scale) override {
        calls.push_back("update " + std::to_string(fps) + " " + std::to_string(scale));
        if (updateFailure) std::rethrow_exception(updateFailure);
    }
    void updateCursorVisibility(bool visible) override {
        calls.push_back(std::string("cursor ") + (visible ? "shown" : "hidden"));
    }
    void stop() override {
        calls.push_back("stop");
        running = false;
        // running is already false here, so a stop that throws still leaves the capture stopped.
        if (stopFailure) std::rethrow_exception(stopFailure);
    }
    void waitForCompleteFrame(std::chrono::nanoseconds timeout, CancellationFlag cancelled,
                              std::function<void(bool)> done) override {
        calls.push_back("wait");
        bool delivers = true;
        if (!deliversCompleteFrame.empty()) {
            delivers = deliversCompleteFrame.front();
            deliversCompleteFrame.pop_front();
        }
        // Without a frame the full timeout passes before done(false). The flag is read when the
        // task fires, so a cancel during the wait turns even a delivered frame into false.
        timers_->postDelayed(delivers ? std::chrono::milliseconds(10) : timeout,
                             [done, delivers, cancelled] { done(delivers && !cancelled->load()); });
    }

    void deliver(VideoSampleBuffer sample = {}) {
        if (onSampleBuffer) onSampleBuffer(std::move(sample));
    }
    void stopByItself(const char* why = "stream stopped") {
        running = false;
        if (onStop) onStop(captureFailureOf(std::make_exception_ptr(std::runtime_error(why))));
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        // rfind from position 0 matches only at the start of the string, so count("update") finds
        // updates whatever their numbers.
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::shared_ptr<TaskRunner> timers_;
};

class FakeEncoder final : public VideoEncoding {
public:
    std::vector<bool> submitted;  // forceKeyFrame of each frame
    std::vector<int> frameRates;
    std::vector<std::int64_t> bitrates;
    std::exception_ptr bitrateFailure;
    std::deque<std::exception_ptr> frameRateFailures;
    int shutdowns = 0;

    void encode(VideoSampleBuffer, bool forceKeyFrame) override {
        submitted.push_back(forceKeyFrame);
    }
    void updateBitrate(std::int64_t bitsPerSecond) override {
        // Stays set until the test clears it, and a refused bitrate is not recorded.
        if (bitrateFailure) std::rethrow_exception(bitrateFailure);
        bitrates.push_back(bitsPerSecond);
    }
    void updateExpectedFrameRate(int fps) override {
        if (!frameRateFailures.empty()) {
            // One entry is used up per call, null meaning success; with the queue empty, calls
            // succeed.
            auto failure = frameRateFailures.front();
            frameRateFailures.pop_front();
            if (failure) std::rethrow_exception(failure);
        }
        frameRates.push_back(fps);
    }
    void shutdown() override { ++shutdowns; }
    bool isHardwareAccelerated() const override { return false; }

    void emit(bool key, std::size_t bytes = 3000, MediaTime time = MediaTime::fromNanoseconds(5)) {
        EncodedFrame frame;
        frame.accessUnit.codec = VideoCodec::h264;
        frame.accessUnit.isKeyFrame = key;
        if (key) frame.accessUnit.parameterSets = {Bytes{0x67, 1}, Bytes{0x68, 2}};
        frame.accessUnit.sampleData = Bytes(bytes, 0x5a);
        frame.presentationTime = time;
        // Called without a check, unlike the capture's callbacks, so it must be set before emit().
        onEncodedFrame(std::move(frame));
    }
};

class FakeSender final : public VideoPacketSending {
public:
    std::mutex mutex;
    std::vector<VideoPacket> packets;
    std::function<void(const VideoPacket&)> duringSend;
    std::atomic<int> starts{0}, cancels{0};
    std::vector<std::int64_t> bitrates;

    void start() override { ++starts; }
    void send(VideoPacket packet) override {
        // Runs before the lock is taken and the packet stored, so the hook may lock mutex itself
        // and finds packets still without this one.
        if (duringSend) duringSend(packet);
        std::lock_guard lock(mutex);
        packets.push_back(std::move(packet));
    }
    void cancel() override { ++cancels; }
    void updateTargetBitrate(std::int64_t bitsPerSecond) override {
        bitrates.push_back(bitsPerSecond);
    }
};

}  // namespace quorvel::testing
