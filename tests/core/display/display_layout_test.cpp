/*
 * Pins the JSON form of the display layout types and the overlap rule of their rectangles. Layouts
 * and edges are encoded and compared with literal text, and malformed nodes and edge names must
 * make decoding throw JsonCodingError. The two devices and their JSON spellings are shared
 * constants, so a change in how an identifier is written breaks the layout tests together.
 */
#include "core/display/display_layout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

const DeviceID kHost{*Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9")};
const DeviceID kReceiver{*Uuid::parse("11111111-2222-4333-8444-555555555555")};
const std::string kHostJson = R"({"rawValue":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"})";
const std::string kReceiverJson = R"({"rawValue":"11111111-2222-4333-8444-555555555555"})";

TEST(DisplayLayoutJson, GoldenFormOmitsAnAbsentSystemDisplayID) {
    // The second node has no displayID, so its key must be missing from the text altogether, not
    // written as null. Its y of -9 shows that origins may be negative.
    DisplayLayout layout{{
        DisplayNode{kHost, 1, "Built-in", {0, 0}, {1512, 982}, true},
        DisplayNode{kReceiver, std::nullopt, "iPad", {1512, -9}, {1366, 1000}, false},
    }};
    test::expectGolden(layout,
                       R"({"displays":[{"id":)" + kHostJson +
                           R"(,"displayID":1,"name":"Built-in","origin":{"x":0,"y":0},)"
                           R"("size":{"width":1512,"height":982},"isPrimary":true},{"id":)" +
                           kReceiverJson +
                           R"(,"name":"iPad","origin":{"x":1512,"y":-9},)"
                           R"("size":{"width":1366,"height":1000},"isPrimary":false}]})");
    test::expectGolden(DisplayLayout{}, R"({"displays":[]})");
}

TEST(DisplayLayoutJson, RefusesWrongTypes) {
    // Left open after the origin: each case below appends its own size, isPrimary and closing
    // brace.
    const std::string node = R"({"id":)" + kHostJson + R"(,"name":"a","origin":{"x":0,"y":0},)";
    // One fault per case: text for a boolean, a fraction for a whole number, a missing height, and
    // 4294967296, which is 2^32 and must be refused rather than wrapped to 0.
    const std::string cases[] = {
        node + R"("size":{"width":1,"height":1},"isPrimary":"true"})",
        node + R"("size":{"width":1.5,"height":1},"isPrimary":true})",
        node + R"("size":{"width":1},"isPrimary":true})",
        R"({"id":)" + kHostJson +
            R"(,"displayID":4294967296,"name":"a","origin":{"x":0,"y":0},"size":{"width":1,"height":1},"isPrimary":true})",
    };
    for (const auto& text : cases) {
        EXPECT_THROW(decodeJsonText<DisplayNode>(text), JsonCodingError) << text;
    }
}

TEST(DisplayEdgeJson, CaseNamesOnly) {
    for (auto edge : allCases<DisplayEdge>()) {
        EXPECT_EQ(decodeJsonText<DisplayEdge>(encodeJsonText(edge)), edge);
    }
    EXPECT_EQ(encodeJsonText(DisplayEdge::above), R"("above")");
    // Names must match exactly; neither a capitalised name nor a bare number is taken as an edge.
    EXPECT_THROW(decodeJsonText<DisplayEdge>(R"("top")"), JsonCodingError);
    EXPECT_THROW(decodeJsonText<DisplayEdge>(R"("Left")"), JsonCodingError);
    EXPECT_THROW(decodeJsonText<DisplayEdge>("0"), JsonCodingError);
}

TEST(DisplayRectangle, HalfOpenIntersection) {
    // Origin, then size. The far edges are excluded, so this covers x and y from 0 up to but not
    // including 100: a neighbour starting at 100 is clear, one starting at 99 overlaps by 1.
    const DisplayRectangle a{{0, 0}, {100, 100}};
    EXPECT_FALSE(a.intersects({{100, 0}, {10, 10}}));    // shares an edge
    EXPECT_FALSE(a.intersects({{100, 100}, {10, 10}}));  // shares a corner
    EXPECT_TRUE(a.intersects({{99, 99}, {10, 10}}));
    EXPECT_TRUE(a.intersects({{-5, -5}, {200, 200}}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
