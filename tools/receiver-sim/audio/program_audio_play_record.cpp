/*
 * Builds a stereo timeline in memory from blocks placed by host presentation time, and writes it
 * as a WAV with a text sidecar. The first block placed fixes the origin; after that a block's host
 * time alone decides its frame, so gaps stay zero. Placing and rerendering share one mixing step,
 * which writes only blocks whose outcome is played, so a cut block stays silent. Marks remember
 * how many blocks came before them, which lets the writer merge the two lists in order.
 */
#include "tools/receiver-sim/audio/program_audio_play_record.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string_view>

namespace quorvel {

namespace {

std::int16_t sampleAt(ByteView pcm, std::size_t index) {
    return static_cast<std::int16_t>(pcm[2 * index] | (pcm[2 * index + 1] << 8));
}

std::uint64_t fingerprint(ByteView pcm) {
    if (pcm.empty()) return 0;
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
}

// Rounds and then clamps, so two full-scale channels added together, 65534, become 32767 instead
// of wrapping to a negative sample.
std::int16_t clampedSample(double value) {
    return static_cast<std::int16_t>(std::clamp<long>(std::lround(value), -32'768, 32'767));
}

}  // namespace

ProgramAudioOutputGains ProgramAudioOutputGains::of(
    const ProgramAudioConfiguration& configuration) {
    const double volume = configuration.volume;
    const double left = configuration.channelMix.leftGain * volume;
    const double right = configuration.channelMix.rightGain * volume;
    // With a role both outputs get the same mix: gains of 0.5 and 0.5 at volume 0.8 give 0.4 in
    // all four places. Without one the cross terms are zero and the sides stay apart.
    if (configuration.hasChannelRole()) return {left, right, left, right};
    return {left, 0, 0, right};
}

void ProgramAudioPlayRecord::mark(std::string text, std::uint64_t trueNanoseconds,
                                  std::optional<std::uint64_t> hostNanoseconds) {
    std::optional<std::uint64_t> frame;
    // An instant before the origin gets no frame, as the unsigned difference would wrap. One 1.5 s
    // after it gives frame 72000.
    if (hostNanoseconds && originHostNanoseconds_ && *hostNanoseconds >= *originHostNanoseconds_) {
        frame = static_cast<std::uint64_t>(
            std::llround(static_cast<double>(*hostNanoseconds - *originHostNanoseconds_) /
                         1'000'000'000.0 * 48'000.0));
    }
    marks_.push_back({blocks_.size(), trueNanoseconds, frame, std::move(text)});
}

std::size_t ProgramAudioPlayRecord::place(PlayedBlock block, ByteView pcm,
                                          const ProgramAudioOutputGains& gains) {
    if (!originHostNanoseconds_) originHostNanoseconds_ = block.hostNanoseconds;
    if (block.hostNanoseconds < *originHostNanoseconds_) return kNotRecorded;
    const double seconds =
        static_cast<double>(block.hostNanoseconds - *originHostNanoseconds_) / 1'000'000'000.0;
    // 10 ms after the origin is frame 480, so the block's samples start at index 960, and 240
    // frames end at 1440.
    block.wavFrame = static_cast<std::uint64_t>(std::llround(seconds * 48'000.0));
    block.content = fingerprint(pcm);
    const std::size_t first = static_cast<std::size_t>(block.wavFrame) * 2;
    const std::size_t count = std::size_t{block.frameCount} * 2;
    // Only ever grows, and new samples are zero until something is rendered there. render writes
    // without checking the length, so this must come first.
    if (samples_.size() < first + count) samples_.resize(first + count, 0);
    render(block, pcm, gains);
    blocks_.push_back(block);
    return blocks_.size() - 1;
}

void ProgramAudioPlayRecord::rerender(std::size_t index, ByteView pcm,
                                      const ProgramAudioOutputGains& gains) {
    if (index < blocks_.size()) render(blocks_[index], pcm, gains);
}

void ProgramAudioPlayRecord::cut(std::size_t index) {
    if (index >= blocks_.size() || blocks_[index].outcome != PlayedBlockOutcome::played) return;
    PlayedBlock& block = blocks_[index];
    // Once the outcome is no longer played, a later rerender leaves the block silent and a second
    // cut returns early.
    block.outcome = PlayedBlockOutcome::cut;
    const auto first = samples_.begin() + static_cast<std::ptrdiff_t>(block.wavFrame * 2);
    std::fill(first, first + static_cast<std::ptrdiff_t>(block.frameCount) * 2, 0);
}

void ProgramAudioPlayRecord::render(const PlayedBlock& block, ByteView pcm,
                                    const ProgramAudioOutputGains& gains) {
    const std::size_t first = static_cast<std::size_t>(block.wavFrame) * 2;
    const std::size_t frames = block.frameCount;
    // Four bytes per frame: 240 frames need 960. Another size, such as the empty view of a
    // concealed block, writes nothing.
    if (block.outcome != PlayedBlockOutcome::played || pcm.size() != frames * 4) return;
    for (std::size_t f = 0; f < frames; ++f) {
        const double left = sampleAt(pcm, 2 * f);
        const double right = sampleAt(pcm, 2 * f + 1);
        samples_[first + 2 * f] =
            clampedSample(gains.leftFromLeft * left + gains.leftFromRight * right);
        samples_[first + 2 * f + 1] =
            clampedSample(gains.rightFromLeft * left + gains.rightFromRight * right);
    }
}

std::error_code ProgramAudioPlayRecord::write(const std::string& path) const {
    SF_INFO info{};
    info.samplerate = 48'000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return std::make_error_code(std::errc::io_error);
    const auto frames = static_cast<sf_count_t>(samples_.size() / 2);
    const sf_count_t written = sf_writef_short(file, samples_.data(), frames);
    sf_close(file);
    if (written != frames) return std::make_error_code(std::errc::io_error);
    std::ofstream sidecar(path + ".blocks");
    sidecar << "# sequence host_ns receiver_ns wav_frame outcome true_ns content arrived_ns\n";
    // Marks and blocks are merged in one pass: a mark made after three blocks has beforeBlock 3
    // and is written before the block with index 3.
    auto mark = marks_.begin();
    auto writeMarksBefore = [&](std::size_t block) {
        for (; mark != marks_.end() && mark->beforeBlock <= block; ++mark) {
            sidecar << "# mark true_ns=" << mark->trueNanoseconds << " wav_frame="
                    << (mark->wavFrame ? std::to_string(*mark->wavFrame) : std::string("-")) << ' '
                    << mark->text << '\n';
        }
    };
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        writeMarksBefore(i);
        const PlayedBlock& b = blocks_[i];
        sidecar << b.sequence << ' ' << b.hostNanoseconds << ' ' << b.receiverNanoseconds << ' '
                << b.wavFrame << ' ' << caseName(b.outcome) << ' ' << b.trueNanoseconds << ' '
                << b.content << ' '
                << (b.arrivedNanoseconds != 0 ? std::to_string(b.arrivedNanoseconds)
                                              : std::string("-"))
                << '\n';
    }
    // Marks made after the last block have beforeBlock equal to the block count, which the loop
    // above doesn't reach.
    writeMarksBefore(blocks_.size());
    return sidecar ? std::error_code{} : std::make_error_code(std::errc::io_error);
}

}  // namespace quorvel
