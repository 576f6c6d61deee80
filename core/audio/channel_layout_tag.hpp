#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// The channel layout tags that peers and captures name a multichannel layout
// with (the Core Audio numbering: the layout's number in the high 16 bits,
// its channel count in the low 16), and the channel label of each channel in
// order (1 left, 2 right, 3 centre, 4 LFE, 5/6 left/right surround, 9 centre
// surround, 33/34 rear surround, 65536 + i discrete channel i). There is no
// system table on Linux to expand a tag, so the host keeps its own of the
// layouts with one to six channels. Pure.
namespace ChannelLayoutTag {

// The labels of `tag`'s channels, in order; none for a tag the table does
// not know.
std::optional<std::vector<std::uint32_t>> channelLabels(std::uint32_t tag);

// The channel count a tag states (its low 16 bits).
inline std::uint32_t channelCount(std::uint32_t tag) {
    return tag & 0xFFFFu;
}

}  // namespace ChannelLayoutTag

}  // namespace quorvel
