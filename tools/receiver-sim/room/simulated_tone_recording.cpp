#include "tools/receiver-sim/room/simulated_tone_recording.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace quorvel {

std::error_code writeRecordedTones(const std::filesystem::path& path,
                                   const std::vector<RecordedTone>& tones) {
    if (tones.empty()) return {};
    const std::uint64_t origin =
        std::min_element(tones.begin(), tones.end(), [](const auto& a, const auto& b) {
            return a.trueNanoseconds < b.trueNanoseconds;
        })->trueNanoseconds;
    const auto frameOf = [origin](const RecordedTone& tone) {
        return static_cast<std::size_t>(std::llround(
            static_cast<double>(tone.trueNanoseconds - origin) * kToneRecordingRateHz / 1e9));
    };
    std::vector<std::int16_t> frames;
    for (const auto& tone : tones) {
        const std::size_t first = frameOf(tone);
        if (frames.size() < (first + tone.samples.size()) * 2)
            frames.resize((first + tone.samples.size()) * 2);
        for (std::size_t i = 0; i < tone.samples.size(); ++i) {
            const auto value = static_cast<std::int16_t>(std::lround(tone.samples[i] * 32767.0f));
            if (tone.left) frames[(first + i) * 2] += value;
            if (tone.right) frames[(first + i) * 2 + 1] += value;
        }
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(kToneRecordingRateHz);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return std::make_error_code(std::errc::io_error);
    const auto written =
        sf_writef_short(file, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    sf_close(file);
    if (written != static_cast<sf_count_t>(frames.size() / 2)) {
        return std::make_error_code(std::errc::io_error);
    }
    std::ofstream sidecar(path.string() + ".tones");
    sidecar << "# channel frequency_hz duration_ms peak_dbfs host_ns true_ns wav_frame\n";
    for (const auto& tone : tones) {
        sidecar << tone.channel << ' ' << tone.frequencyHz << ' ' << tone.durationMilliseconds
                << ' ' << tone.peakDBFS << ' '
                << (tone.hostNanoseconds ? std::to_string(*tone.hostNanoseconds) : "-") << ' '
                << tone.trueNanoseconds << ' ' << frameOf(tone) << '\n';
    }
    if (!sidecar) return std::make_error_code(std::errc::io_error);
    return {};
}

}  // namespace quorvel
