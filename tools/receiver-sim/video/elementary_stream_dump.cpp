#include "tools/receiver-sim/video/elementary_stream_dump.hpp"

#include "core/video/annex_b_access_unit_builder.hpp"

namespace quorvel {

bool ElementaryStreamDump::append(const EncodedAccessUnit& unit) {
    if (!codec_) {
        if (!unit.isKeyFrame) return true;  // nothing decodes before a key frame
        file_.open(path_, std::ios::binary | std::ios::trunc);
        if (!file_) return false;
        codec_ = unit.codec;
    }
    if (unit.codec != *codec_) return true;
    const auto annexB = AnnexBAccessUnitBuilder::toAnnexB(unit);
    if (!annexB) return false;
    file_.write(reinterpret_cast<const char*>(annexB->data()),
                static_cast<std::streamsize>(annexB->size()));
    // Flushed per unit: the file is complete whenever the receiver stops.
    file_.flush();
    if (!file_) return false;
    ++written_;
    return true;
}

}  // namespace quorvel
