/*
 * Converts between XML property lists and PlistValue, leaving the XML itself to libplist. Writing
 * builds a libplist tree recursively and prints it; reading checks the raw text, lets libplist
 * parse it, then copies the tree into plain C++ values and frees it. Both recursions carry a depth
 * and stop past the same limit. A failure below the root fails the whole conversion, so callers
 * get a complete value or none.
 */
#include "hostkit/usb/property_list.hpp"

#include <plist/plist.h>

#include <memory>

namespace quorvel {
namespace {

// Replies are flat (a device list of dictionaries); anything deeper is not
// from the service and must not drive a recursive parser into the stack.
constexpr int kMaximumDepth = 32;

// plist_t is itself a void pointer, hence unique_ptr<void>. plist_free releases everything beneath
// a node, so a handle should hold a root, not a node that a parent already owns.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// Returns a node that the caller must free or attach to a parent, or null when the value is too
// deep or contains an Other. The root is depth 0, so depth 32 still converts and depth 33 fails.
plist_t toPlist(const PlistValue& value, int depth) {
    if (depth > kMaximumDepth) return nullptr;
    struct Visitor {
        int depth;
        plist_t operator()(const PlistValue::Dictionary& dictionary) const {
            plist_t node = plist_new_dict();
            for (const auto& [key, item] : dictionary) {
                plist_t child = toPlist(item, depth + 1);
                // Children added so far belong to the node, so freeing it releases them as well;
                // the null then travels up and each enclosing level does the same.
                if (child == nullptr) {
                    plist_free(node);
                    return nullptr;
                }
                // The dictionary takes ownership of the child here, so it must not be freed
                // separately afterwards.
                plist_dict_set_item(node, key.c_str(), child);
            }
            return node;
        }
        plist_t operator()(const PlistValue::Array& array) const {
            plist_t node = plist_new_array();
            for (const auto& item : array) {
                plist_t child = toPlist(item, depth + 1);
                if (child == nullptr) {
                    plist_free(node);
                    return nullptr;
                }
                plist_array_append_item(node, child);
            }
            return node;
        }
        plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
        plist_t operator()(const PlistValue::Integer& integer) const {
            return plist_new_uint(integer.value);
        }
        plist_t operator()(double real) const { return plist_new_real(real); }
        plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
        plist_t operator()(const Bytes& data) const {
            return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
        }
        // Other keeps no content that could be written back, so one such value fails the
        // serialization instead of silently disappearing from it.
        plist_t operator()(const PlistValue::Other&) const { return nullptr; }
    };
    return std::visit(Visitor{depth}, value.value);
}

// Copies a node borrowed from the tree, which stays the caller's to free. Nothing is returned when
// the node or a descendant is null or too deep.
std::optional<PlistValue> fromPlist(plist_t node, int depth) {
    if (node == nullptr || depth > kMaximumDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            PlistValue::Dictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            if (iterator == nullptr) return std::nullopt;
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, &key, &item);
                // A null key marks the end of the dictionary. The key is a copy that must be freed
                // here, while the item still belongs to the tree.
                if (key == nullptr) break;
                std::string keyText(key);
                free(key);
                auto child = fromPlist(item, depth + 1);
                if (!child) {
                    free(iterator);
                    return std::nullopt;
                }
                dictionary.emplace_back(std::move(keyText), std::move(*child));
            }
            free(iterator);
            return PlistValue{std::move(dictionary)};
        }
        case PLIST_ARRAY: {
            PlistValue::Array array;
            const std::uint32_t count = plist_array_get_size(node);
            for (std::uint32_t i = 0; i < count; ++i) {
                auto child = fromPlist(plist_array_get_item(node, i), depth + 1);
                if (!child) return std::nullopt;
                array.push_back(std::move(*child));
            }
            return PlistValue{std::move(array)};
        }
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            if (text == nullptr) return PlistValue{std::string()};
            PlistValue value{std::string(text)};
            free(text);
            return value;
        }
        case PLIST_UINT: {
            std::uint64_t integer = 0;
            plist_get_uint_val(node, &integer);
            return PlistValue{PlistValue::Integer{integer}};
        }
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            return PlistValue{real};
        }
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PlistValue{flag != 0};
        }
        case PLIST_DATA: {
            char* data = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            // With null data the length is taken as 0, so both ends of the range are equal and the
            // result is empty.
            Bytes bytes(reinterpret_cast<std::uint8_t*>(data),
                        reinterpret_cast<std::uint8_t*>(data) + (data ? length : 0));
            free(data);
            return PlistValue{std::move(bytes)};
        }
        default:
            // An unhandled kind becomes a placeholder, not a failure, so a date in a reply does
            // not cost the reader the entries around it.
            return PlistValue{PlistValue::Other{}};
    }
}

// Counts element nesting without parsing: deep input is refused before the
// recursive parser sees it.
bool nestingWithinLimit(std::string_view xml) {
    int depth = 0;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] != '<' || i + 1 >= xml.size()) continue;
        const char next = xml[i + 1];
        if (next == '?' || next == '!') continue;
        const std::size_t close = xml.find('>', i);
        if (close == std::string_view::npos) return true;  // malformed: the parser refuses it
        const bool selfClosing = close > i && xml[close - 1] == '/';
        // The plist element is level 1 and the root value level 2, so a value at depth d opens
        // level d + 2. Depth 32 is therefore level 34, the last one allowed, and a 35th open
        // element is refused. Self-closing elements such as <true/> leave the count unchanged.
        if (next == '/') {
            --depth;
        } else if (!selfClosing && ++depth > kMaximumDepth + 2) {
            return false;
        }
        i = close;
    }
    return true;
}

}  // namespace

// Searches linearly and returns the first match. The pointer refers into this value, so it is
// valid only while the dictionary lives unchanged.
const PlistValue* PlistValue::find(std::string_view key) const {
    const auto* entries = dictionary();
    if (entries == nullptr) return nullptr;
    for (const auto& [name, item] : *entries) {
        if (name == key) return &item;
    }
    return nullptr;
}

std::optional<std::string> serializePropertyList(const PlistValue& root) {
    PlistHandle node(toPlist(root, 0));
    if (!node) return std::nullopt;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(node.get()), &xml, &length);
    if (xml == nullptr) return std::nullopt;
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

std::variant<PlistValue, PropertyListError> parsePropertyList(ByteView bytes) {
    if (bytes.empty()) return PropertyListError{"empty property list"};
    const std::string_view xml(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (xml.find("<plist") == std::string_view::npos) {
        return PropertyListError{"not an XML property list"};
    }
    if (!nestingWithinLimit(xml)) return PropertyListError{"property list nested too deeply"};
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    // Takes ownership before the checks below, so the tree is freed on every return from here on.
    PlistHandle handle(root);
    if (root == nullptr) return PropertyListError{"malformed property list"};
    auto value = fromPlist(root, 0);
    if (!value) return PropertyListError{"malformed property list"};
    return std::move(*value);
}

}  // namespace quorvel
