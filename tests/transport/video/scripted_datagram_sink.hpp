#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "core/video/video_packet.hpp"
#include "transport/video/video_datagram_sink.hpp"

namespace quorvel::testing {

// A datagram sink that keeps what it is given and answers each batch from a
// script: by default every datagram leaves; a scripted step sends a few and
// fails the rest with an error. A writable-wait is held until the test
// releases it.
class ScriptedDatagramSink final : public VideoDatagramSink {
public:
    struct Step {
        std::size_t sent;
        std::error_code error;
    };

    void start() override { ++starts; }
    VideoDatagramBatchOutcome sendBatch(std::span<const VideoDatagramParts> batch) override {
        batchSizes.push_back(batch.size());
        std::size_t sent = batch.size();
        std::error_code error;
        if (!script.empty()) {
            sent = std::min(script.front().sent, batch.size());
            error = script.front().error;
            script.pop_front();
        }
        for (std::size_t i = 0; i < sent; ++i) {
            Bytes datagram(batch[i].header.begin(), batch[i].header.end());
            appendBytes(datagram, batch[i].payload);
            appendBytes(datagram, batch[i].tag);
            datagrams.push_back(std::move(datagram));
        }
        return {sent, error};
    }
    void waitWritable(std::function<void(std::error_code)> ready) override {
        waiting.push_back(std::move(ready));
    }
    void cancel() override { ++cancels; }

    void releaseWait(std::error_code error = {}) {
        auto ready = std::move(waiting.front());
        waiting.pop_front();
        ready(error);
    }
    // Header of each datagram that left, in order.
    std::vector<VideoPacketHeader> sentHeaders() const {
        std::vector<VideoPacketHeader> headers;
        for (const auto& datagram : datagrams) {
            headers.push_back(std::get<VideoPacketHeader>(VideoPacketHeader::parse(datagram)));
        }
        return headers;
    }

    std::deque<Step> script;
    std::vector<std::size_t> batchSizes;
    std::vector<Bytes> datagrams;
    std::deque<std::function<void(std::error_code)>> waiting;
    int starts = 0;
    int cancels = 0;
};

}  // namespace quorvel::testing
