#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The user-facing texts of an error enumeration, one per case in declaration
// order, declared with QUORVEL_ERROR_TEXTS right after its QUORVEL_ENUM_NAMES.
// An empty text means the case has none of its own.
template <class E>
struct ErrorCaseTexts;

template <class E>
concept HasErrorTexts = requires {
    ErrorCaseTexts<E>::texts;
};

// An error that is exactly one case of an enumeration, as the protocol's
// error enumerations are. `description()` is the case's own text verbatim, or the
// case name where the enumeration has no texts; `what()` is the text, or
// "<Error>.<case>" (the enumeration's name without its "Case" suffix) for logs.
// Declare as `using PairingError = CaseError<PairingErrorCase>;`.
template <NamedEnum E>
class CaseError : public std::exception {
public:
    using Case = E;

    explicit CaseError(E c) : case_(c) {}
    E errorCase() const { return case_; }
    // The case number, as a generic failure text names it.
    int caseNumber() const { return static_cast<int>(case_); }

    std::string_view description() const {
        if constexpr (HasErrorTexts<E>) {
            auto text = ErrorCaseTexts<E>::texts[index()];
            if (!text.empty()) return text;
        }
        return caseName(case_);
    }
    bool hasOwnText() const {
        if constexpr (HasErrorTexts<E>) {
            return !ErrorCaseTexts<E>::texts[index()].empty();
        } else {
            return false;
        }
    }
    // Texts and case names are NUL-terminated literals.
    const char* what() const noexcept override {
        if (hasOwnText()) return description().data();
        return qualifiedNames()[index()].c_str();
    }

    static constexpr std::string_view errorName() {
        constexpr std::string_view spelled = EnumCaseNames<E>::typeName;
        constexpr std::string_view type = spelled.substr(spelled.rfind(':') + 1);
        constexpr std::string_view suffix = "Case";
        if constexpr (type.size() > suffix.size() &&
                      type.substr(type.size() - suffix.size()) == suffix) {
            return type.substr(0, type.size() - suffix.size());
        } else {
            return type;
        }
    }

    bool operator==(const CaseError& other) const { return case_ == other.case_; }

private:
    static constexpr std::size_t kCount = EnumCaseNames<E>::names.size();

    std::size_t index() const { return static_cast<std::size_t>(case_); }

    static const std::array<std::string, kCount>& qualifiedNames() {
        static const std::array<std::string, kCount> names = [] {
            std::array<std::string, kCount> result;
            for (std::size_t i = 0; i < kCount; ++i) {
                // Appended in place: GCC 12 at -O2 takes the concatenation of
                // temporaries for an out-of-bounds copy (-Warray-bounds).
                result[i].reserve(errorName().size() + 1 + EnumCaseNames<E>::names[i].size());
                result[i].append(errorName()).append(".").append(EnumCaseNames<E>::names[i]);
            }
            return result;
        }();
        return names;
    }

    E case_;
};

}  // namespace quorvel

// Must be used at namespace quorvel scope, after QUORVEL_ENUM_NAMES(Enum, ...).
#define QUORVEL_ERROR_TEXTS(Enum, ...)                                                         \
    template <>                                                                                \
    struct ErrorCaseTexts<Enum> {                                                              \
        static constexpr auto texts = std::to_array<std::string_view>({__VA_ARGS__});          \
        static_assert(texts.size() == EnumCaseNames<Enum>::names.size(), "one text per case"); \
    }
