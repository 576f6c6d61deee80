#include "core/audio/channel_layout_tag.hpp"

#include <array>

namespace quorvel::ChannelLayoutTag {
namespace {

constexpr std::uint32_t L = 1, R = 2, C = 3, LFE = 4, Ls = 5, Rs = 6, Cs = 9, Rls = 33, Rrs = 34;
constexpr std::uint32_t kDiscreteInOrder = 147;
constexpr std::uint32_t kFirstDiscreteLabel = 1u << 16;

constexpr std::uint32_t tagOf(std::uint32_t layout, std::uint32_t channels) {
    return (layout << 16) | channels;
}

// The first channelCount(tag) labels are the layout's.
struct Layout {
    std::uint32_t tag;
    std::array<std::uint32_t, 6> labels;
};

// Mono and stereo, then the layouts of three to six channels.
constexpr Layout kLayouts[] = {
    {tagOf(100, 1), {C}},                      // mono
    {tagOf(101, 2), {L, R}},                   // stereo
    {tagOf(108, 4), {L, R, Ls, Rs}},           // quadraphonic
    {tagOf(109, 5), {L, R, Rls, Rrs, C}},      // pentagonal
    {tagOf(110, 6), {L, R, Rls, Rrs, C, Cs}},  // hexagonal
    {tagOf(113, 3), {L, R, C}},                // MPEG 3.0 A
    {tagOf(114, 3), {C, L, R}},                // MPEG 3.0 B
    {tagOf(115, 4), {L, R, C, Cs}},            // MPEG 4.0 A
    {tagOf(116, 4), {C, L, R, Cs}},            // MPEG 4.0 B
    {tagOf(117, 5), {L, R, C, Ls, Rs}},        // MPEG 5.0 A
    {tagOf(118, 5), {L, R, Ls, Rs, C}},        // MPEG 5.0 B
    {tagOf(119, 5), {L, C, R, Ls, Rs}},        // MPEG 5.0 C
    {tagOf(120, 5), {C, L, R, Ls, Rs}},        // MPEG 5.0 D
    {tagOf(121, 6), {L, R, C, LFE, Ls, Rs}},   // MPEG 5.1 A
    {tagOf(122, 6), {L, R, Ls, Rs, C, LFE}},   // MPEG 5.1 B
    {tagOf(123, 6), {L, C, R, Ls, Rs, LFE}},   // MPEG 5.1 C
    {tagOf(124, 6), {C, L, R, Ls, Rs, LFE}},   // MPEG 5.1 D
    {tagOf(130, 3), {L, R, Cs}},               // ITU 2.1
    {tagOf(131, 4), {L, R, Ls, Rs}},           // ITU 2.2
    {tagOf(133, 3), {L, R, LFE}},              // DVD 4
    {tagOf(134, 4), {L, R, LFE, Cs}},          // DVD 5
    {tagOf(135, 5), {L, R, LFE, Ls, Rs}},      // DVD 6
    {tagOf(136, 4), {L, R, C, LFE}},           // DVD 10
    {tagOf(137, 5), {L, R, C, LFE, Cs}},       // DVD 11
    {tagOf(138, 5), {L, R, Ls, Rs, LFE}},      // DVD 18
    {tagOf(139, 6), {L, R, Ls, Rs, C, Cs}},    // 6.0 of the audio units
    {tagOf(141, 6), {C, L, R, Ls, Rs, Cs}},    // AAC 6.0
};

}  // namespace

std::optional<std::vector<std::uint32_t>> channelLabels(std::uint32_t tag) {
    // Discrete channels in order name no speaker, whatever their number.
    if (tag >> 16 == kDiscreteInOrder) {
        std::vector<std::uint32_t> labels(channelCount(tag));
        for (std::uint32_t i = 0; i < labels.size(); ++i) labels[i] = kFirstDiscreteLabel + i;
        return labels;
    }
    for (const Layout& layout : kLayouts) {
        if (layout.tag == tag) {
            return std::vector<std::uint32_t>(layout.labels.begin(),
                                              layout.labels.begin() + channelCount(tag));
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::ChannelLayoutTag
