/*
 * Reads JSON text in place, front to back, without building a document tree. A read skips
 * whitespace, matches its token against the front of rest_ and drops what it consumed. Objects go
 * through beginObject, then nextMember until it returns false, with the value consumed after each
 * key, and finish ends the message. Reads return false at once when ok_ is false, so a sequence of
 * them can be checked at the end. Input whose meaning the general parser or coders must settle,
 * such as an escaped string, is declined instead of interpreted.
 */
#include "core/support/json_scanner.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace quorvel {

namespace {

constexpr int kDeepestSkippedValue = 32;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whole-token conversions; false when the token does not fit.
template <class T>
bool convert(std::string_view token, T& value) {
    const auto* end = token.data() + token.size();
    auto [at, error] = std::from_chars(token.data(), end, value);
    return error == std::errc() && at == end;
}

}  // namespace

void JsonScanner::skipWhitespace() {
    std::size_t n = 0;
    while (n < rest_.size() &&
           (rest_[n] == ' ' || rest_[n] == '\n' || rest_[n] == '\r' || rest_[n] == '\t')) {
        ++n;
    }
    rest_.remove_prefix(n);
}

bool JsonScanner::beginObject() {
    if (!ok_) return false;
    skipWhitespace();
    if (rest_.empty() || rest_.front() != '{') return stop();
    rest_.remove_prefix(1);
    atObjectStart_ = true;
    return true;
}

// Returns false both at the closing brace and on failure, so a caller's loop must look at ok_
// afterwards. On true the text stands just after the colon, and the value has to be read or
// skipped before the next call, which expects a comma or a brace.
bool JsonScanner::nextMember(std::string_view& key) {
    if (!ok_) return false;
    skipWhitespace();
    if (rest_.empty()) return stop();
    if (rest_.front() == '}') {
        rest_.remove_prefix(1);
        // One flag serves all nesting levels. Clearing it here, even for an empty inner object,
        // makes the enclosing object expect a comma next.
        atObjectStart_ = false;
        return false;
    }
    if (!atObjectStart_) {
        if (rest_.front() != ',') return stop();
        rest_.remove_prefix(1);
    }
    atObjectStart_ = false;
    // A key must follow the comma, so {"a":1,} is refused here.
    if (!readString(key)) return false;
    skipWhitespace();
    if (rest_.empty() || rest_.front() != ':') return stop();
    rest_.remove_prefix(1);
    return true;
}

bool JsonScanner::literal(std::string_view word) {
    if (!ok_) return false;
    skipWhitespace();
    if (rest_.substr(0, word.size()) != word) return stop();
    rest_.remove_prefix(word.size());
    return true;
}

bool JsonScanner::readNull() {
    return literal("null");
}

// Only peeks: the null stays in place for readNull or skipValue to consume.
bool JsonScanner::nextIsNull() {
    if (!ok_) return false;
    skipWhitespace();
    return rest_.substr(0, 4) == "null";
}

bool JsonScanner::readBool(bool& value) {
    if (!ok_) return false;
    skipWhitespace();
    if (rest_.substr(0, 4) == "true") {
        rest_.remove_prefix(4);
        value = true;
        return true;
    }
    if (rest_.substr(0, 5) == "false") {
        rest_.remove_prefix(5);
        value = false;
        return true;
    }
    return stop();
}

bool JsonScanner::readString(std::string_view& value) {
    if (!ok_) return false;
    skipWhitespace();
    if (rest_.empty() || rest_.front() != '"') return stop();
    for (std::size_t n = 1; n < rest_.size(); ++n) {
        const char c = rest_[n];
        if (c == '"') {
            // The result views the scanned text and copies nothing, so it is valid only as long as
            // that text. For "ab" the closing quote is at n = 3: the view takes 2 characters and 4
            // are dropped.
            value = rest_.substr(1, n - 1);
            rest_.remove_prefix(n + 1);
            return true;
        }
        // Escapes, control characters and UTF-8 are the parser's to judge.
        if (c == '\\' || c < 0x20 || c > 0x7E) return stop();
    }
    return stop();
}

bool JsonScanner::numberToken(std::string_view& token, bool& integral) {
    if (!ok_) return false;
    skipWhitespace();
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t n = 0;
    auto digits = [&] {
        const std::size_t from = n;
        while (n < rest_.size() && isDigit(rest_[n])) ++n;
        return n > from;
    };
    if (n < rest_.size() && rest_[n] == '-') ++n;
    // A leading zero ends the integer part, so "01" yields the token 0 and leaves the 1, which no
    // following comma, bracket or finish accepts.
    if (n < rest_.size() && rest_[n] == '0') {
        ++n;
    } else if (!digits()) {
        return stop();
    }
    integral = true;
    if (n < rest_.size() && rest_[n] == '.') {
        ++n;
        integral = false;
        if (!digits()) return stop();
    }
    if (n < rest_.size() && (rest_[n] == 'e' || rest_[n] == 'E')) {
        ++n;
        integral = false;
        if (n < rest_.size() && (rest_[n] == '+' || rest_[n] == '-')) ++n;
        if (!digits()) return stop();
    }
    token = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
}

bool JsonScanner::readUnsigned(std::uint64_t& value) {
    std::string_view token;
    bool integral = false;
    if (!numberToken(token, integral)) return false;
    // A minus sign, a fraction, an exponent or a number beyond 64 bits is the
    // strict coder's to accept or refuse.
    if (!integral || token.front() == '-' || !convert(token, value)) return stop();
    return true;
}

bool JsonScanner::readSigned(std::int64_t& value) {
    std::string_view token;
    bool integral = false;
    if (!numberToken(token, integral)) return false;
    if (!integral || !convert(token, value)) return stop();
    return true;
}

bool JsonScanner::readDouble(double& value) {
    std::string_view token;
    bool integral = false;
    if (!numberToken(token, integral)) return false;
    // The parser keeps an integer that fits 64 bits as an integer, which the
    // coder then widens: "-0" is 0, not -0.
    if (integral) {
        if (token.front() == '-') {
            std::int64_t whole = 0;
            if (convert(token, whole)) {
                value = static_cast<double>(whole);
                return true;
            }
        } else {
            std::uint64_t whole = 0;
            if (convert(token, whole)) {
                value = static_cast<double>(whole);
                return true;
            }
        }
    }
    // Both conversions round to nearest; one out of range (an overflow the
    // parser refuses, an underflow it keeps) is left to the general decoder.
    if (!convert(token, value)) return stop();
    return true;
}

bool JsonScanner::skipValue() {
    return skipValue(0);
}

bool JsonScanner::skipValue(int depth) {
    if (!ok_) return false;
    // Bounds the recursion on deeply nested input. The outermost value has depth 0, so depth 32 is
    // still read and 33 is declined.
    if (depth > kDeepestSkippedValue) return stop();
    skipWhitespace();
    if (rest_.empty()) return stop();
    switch (rest_.front()) {
        case '{': {
            if (!beginObject()) return false;
            std::string_view key;
            while (nextMember(key)) {
                if (!skipValue(depth + 1)) return false;
            }
            // The loop ends at the closing brace or on a failure, and ok_ tells which.
            return ok_;
        }
        case '[': {
            rest_.remove_prefix(1);
            skipWhitespace();
            if (!rest_.empty() && rest_.front() == ']') {
                rest_.remove_prefix(1);
                return true;
            }
            // After a comma another value is required, so in [1,] the bracket reaches the number
            // case and is refused.
            while (skipValue(depth + 1)) {
                skipWhitespace();
                if (rest_.empty()) return stop();
                const char next = rest_.front();
                rest_.remove_prefix(1);
                if (next == ']') return true;
                if (next != ',') return stop();
            }
            return false;
        }
        case '"': {
            std::string_view text;
            return readString(text);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            std::string_view token;
            bool integral = false;
            return numberToken(token, integral);
        }
    }
}

bool JsonScanner::finish() {
    if (!ok_) return false;
    skipWhitespace();
    // Anything but whitespace after the message is a failure, such as a second value.
    if (!rest_.empty()) return stop();
    return true;
}

}  // namespace quorvel
