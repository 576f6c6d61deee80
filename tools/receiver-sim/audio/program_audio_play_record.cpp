#include "tools/receiver-sim/audio/program_audio_play_record.hpp"

#include <sndfile.h>

#include <cmath>
#include <fstream>

namespace quorvel {

void ProgramAudioPlayRecord::place(PlayedBlock block, ByteView pcm) {
    if (!originHostNanoseconds_) originHostNanoseconds_ = block.hostNanoseconds;
    if (block.hostNanoseconds < *originHostNanoseconds_) return;
    const double seconds =
        static_cast<double>(block.hostNanoseconds - *originHostNanoseconds_) / 1'000'000'000.0;
    block.wavFrame = static_cast<std::uint64_t>(std::llround(seconds * 48'000.0));
    const std::size_t first = static_cast<std::size_t>(block.wavFrame) * 2;
    const std::size_t count = std::size_t{block.frameCount} * 2;
    if (samples_.size() < first + count) samples_.resize(first + count, 0);
    if (block.outcome == PlayedBlockOutcome::played && pcm.size() == count * 2) {
        for (std::size_t i = 0; i < count; ++i) {
            samples_[first + i] = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        }
    }
    blocks_.push_back(block);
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
    sidecar << "# sequence host_ns receiver_ns wav_frame outcome\n";
    for (const PlayedBlock& b : blocks_) {
        sidecar << b.sequence << ' ' << b.hostNanoseconds << ' ' << b.receiverNanoseconds << ' '
                << b.wavFrame << ' ' << caseName(b.outcome) << '\n';
    }
    return sidecar ? std::error_code{} : std::make_error_code(std::errc::io_error);
}

}  // namespace quorvel
