#include "core/support/json_writer.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/support/json_coding.hpp"

namespace quorvel {

namespace {

// The writer's output: the end of whichever buffer the current call names.
class ByteSink final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char c) override { target->push_back(static_cast<std::uint8_t>(c)); }
    void write_characters(const char* s, std::size_t length) override {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(s);
        target->insert(target->end(), bytes, bytes + length);
    }

    Bytes* target = nullptr;
};

}  // namespace

// The library's own serializer, the one behind dump(), made once: making it
// costs an allocation of its own and the sink another.
struct JsonWriter::State {
    std::shared_ptr<ByteSink> sink = std::make_shared<ByteSink>();
    nlohmann::detail::serializer<Json> serializer{sink, ' ',
                                                  nlohmann::detail::error_handler_t::strict};
};

JsonWriter::JsonWriter() : state_(std::make_unique<State>()) {}

JsonWriter::~JsonWriter() = default;

void JsonWriter::append(const Json& value, Bytes& out) {
    state_->sink->target = &out;
    try {
        // As dump() with no indent: compact, UTF-8 kept as it is.
        state_->serializer.dump(value, false, false, 0);
    } catch (const Json::exception& error) {
        state_->sink->target = nullptr;
        throw JsonCodingError(std::string("Unable to write JSON. ") + error.what());
    }
    state_->sink->target = nullptr;
}

}  // namespace quorvel
