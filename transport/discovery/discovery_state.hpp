#pragma once

#include <string>
#include <variant>

namespace quorvel {

// The state that the receiver browser and the receiver advertiser report. A
// failure carries the text a person sees (a Failure's user text, never the
// platform's own words). A value; any thread.
struct DiscoveryState {
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Stopped, Waiting, Ready, Failed> value;

    static DiscoveryState stopped() { return {Stopped{}}; }
    static DiscoveryState waiting() { return {Waiting{}}; }
    static DiscoveryState ready() { return {Ready{}}; }
    static DiscoveryState failed(std::string text) { return {Failed{std::move(text)}}; }

    bool operator==(const DiscoveryState&) const = default;
};

}  // namespace quorvel
