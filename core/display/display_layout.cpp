#include "core/display/display_layout.hpp"

namespace quorvel {

void to_json(Json& j, const DisplayPoint& value) {
    json::put(j, "x", value.x);
    json::put(j, "y", value.y);
}

void from_json(const Json& j, DisplayPoint& value) {
    json::get(j, "x", value.x);
    json::get(j, "y", value.y);
}

void to_json(Json& j, const DisplaySize& value) {
    json::put(j, "width", value.width);
    json::put(j, "height", value.height);
}

void from_json(const Json& j, DisplaySize& value) {
    json::get(j, "width", value.width);
    json::get(j, "height", value.height);
}

void to_json(Json& j, const DisplayRectangle& value) {
    json::put(j, "origin", value.origin);
    json::put(j, "size", value.size);
}

void from_json(const Json& j, DisplayRectangle& value) {
    json::get(j, "origin", value.origin);
    json::get(j, "size", value.size);
}

void to_json(Json& j, const DisplayNode& value) {
    json::put(j, "id", value.id);
    json::put(j, "displayID", value.displayID);
    json::put(j, "name", value.name);
    json::put(j, "origin", value.origin);
    json::put(j, "size", value.size);
    json::put(j, "isPrimary", value.isPrimary);
}

void from_json(const Json& j, DisplayNode& value) {
    json::get(j, "id", value.id);
    json::get(j, "displayID", value.displayID);
    json::get(j, "name", value.name);
    json::get(j, "origin", value.origin);
    json::get(j, "size", value.size);
    json::get(j, "isPrimary", value.isPrimary);
}

void to_json(Json& j, const DisplayLayout& value) {
    j = Json::object();
    json::put(j, "displays", value.displays);
}

void from_json(const Json& j, DisplayLayout& value) {
    json::get(j, "displays", value.displays);
}

}  // namespace quorvel
