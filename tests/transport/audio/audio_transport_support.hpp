#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/audio/program_audio_packet_protector.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/support/manual_runner_wait.hpp"
#include "transport/audio/program_audio_datagram_sink.hpp"
#include "transport/audio/program_audio_packet_sending.hpp"

namespace quorvel::test {

inline SymmetricKey audioKey(std::uint8_t fill = 0x42) {
    return SymmetricKey(Bytes(32, fill));
}

inline Bytes audioToken(std::uint8_t fill = 0x07) {
    return Bytes(16, fill);
}

// The block holds four bytes per frame, and each byte is its index plus the sequence, modulo 256,
// so neighbouring sequences carry different audio. std::get throws if seal returns anything but a
// packet, which fails the test at once.
inline ProgramAudioPacket sealedPacket(std::uint64_t sequence, std::size_t frames = 240,
                                       std::uint16_t streamID = 9) {
    static const ProgramAudioPacketProtector protector(audioKey(), audioToken());
    Bytes block(frames * 4);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i + sequence);
    }
    return std::get<ProgramAudioPacket>(
        protector.seal(block, streamID, sequence, 1'000'000'000 + sequence));
}

// Records every datagram with the runner's time; answers with scripted errors.
class RecordingDatagramSink final : public ProgramAudioDatagramSink {
public:
    struct Sent {
        std::uint64_t at = 0;
        Bytes bytes;
    };

    explicit RecordingDatagramSink(const TaskRunner& clock) : clock_(clock) {}

    void start() override { ++starts; }
    // Joins the three parts into one contiguous datagram. Each call uses up one scripted error
    // from the front; once the list is empty, sends succeed. The datagram is recorded even when an
    // error is returned.
    std::error_code send(ByteView header, ByteView payload, ByteView tag) override {
        Bytes bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        sent.push_back({clock_.now(), std::move(bytes)});
        if (nextErrors.empty()) return {};
        auto error = nextErrors.front();
        nextErrors.erase(nextErrors.begin());
        return error;
    }
    void cancel() override { ++cancels; }

    std::vector<Sent> sent;
    std::vector<std::error_code> nextErrors;
    int starts = 0;
    int cancels = 0;

private:
    const TaskRunner& clock_;
};

// A channel that only records what the broadcaster hands it. Any thread.
class RecordingSender final : public ProgramAudioPacketSending {
public:
    void start() override {
        std::lock_guard guard(lock);
        ++starts;
    }
    void send(ProgramAudioPacket packet) override {
        std::lock_guard guard(lock);
        packets.push_back(std::move(packet));
    }
    void cancel() override {
        std::lock_guard guard(lock);
        ++cancels;
    }
    // Returns a copy made under the lock, so a test can inspect it while other threads are still
    // sending.
    std::vector<ProgramAudioPacket> snapshot() {
        std::lock_guard guard(lock);
        return packets;
    }

    std::mutex lock;
    std::vector<ProgramAudioPacket> packets;
    int starts = 0;
    int cancels = 0;
};

}  // namespace quorvel::test
