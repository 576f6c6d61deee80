#pragma once

namespace quorvel {

// A case of an enumeration with payloads whose one value has no label: its
// JSON is {"case": {"_0": payload}}. `Tag` tells apart cases that carry the
// same payload type. The coding is in core/support/json_one_of.hpp.
template <auto Tag, class Payload>
struct UnlabelledCase {
    using PayloadType = Payload;
    static constexpr auto tag = Tag;
    Payload payload;
    bool operator==(const UnlabelledCase&) const = default;
};

}  // namespace quorvel
