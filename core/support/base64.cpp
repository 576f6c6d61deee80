/*
 * Converts between bytes and base64 text with OpenSSL's block functions. The URL-safe pair is a
 * layer over the standard pair that swaps two characters and drops or restores padding, so the
 * main checks sit in base64Decode. Malformed text gives an absent value, while empty text gives
 * empty bytes.
 */
#include "core/support/base64.hpp"

#include <openssl/evp.h>

namespace quorvel {

namespace {

bool isStandardAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string base64Encode(ByteView bytes) {
    if (bytes.empty()) return {};
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    // OpenSSL also writes a NUL after the characters it counts; it lands on the string's own
    // terminator. Four input bytes need 4 * ((4 + 2) / 3) = 8 characters.
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return Bytes{};
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    // Catches text such as "ab=c", where the only "=" is not the last character.
    if (padding == 1 && text.back() != '=') return std::nullopt;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!isStandardAlphabet(text[i])) return std::nullopt;
    }
    // The alphabet check above makes OpenSSL's decoder (which would skip
    // whitespace) strict; it writes the padding as zero bytes that we drop.
    Bytes bytes(text.size() / 4 * 3);
    int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // The count returned includes the padding's zero bytes: "TQ==" reports 3, and dropping 2
    // leaves one byte.
    if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) return std::nullopt;
    bytes.resize(bytes.size() - padding);
    return bytes;
}

std::string base64UrlEncodeUnpadded(ByteView bytes) {
    std::string text = base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::optional<Bytes> base64UrlDecodeUnpadded(std::string_view text) {
    // One leftover character carries only six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        // Without this check, text in the standard alphabet or with its own padding could pass
        // base64Decode below.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    return base64Decode(standard);
}

}  // namespace quorvel
