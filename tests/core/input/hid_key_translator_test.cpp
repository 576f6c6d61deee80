/*
 * Checks the table that turns USB HID keyboard usages into Linux evdev key codes, both by sample
 * values and by its overall shape.
 */
#include "core/input/hid_key_translator.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(HIDKeyTranslator, TranslatesToTheKernelsKeyCodes) {
    // An empty code means the usage has no translation. The samples include the edges of the gaps,
    // such as 0x46 to 0x48 and 0xDF and 0xE8 around the modifiers. Two usages may share a code:
    // 0x31 and 0x32 both give 43.
    struct Row {
        std::uint16_t usage;
        std::optional<std::uint16_t> evdev;
    };
    // Values of linux/input-event-codes.h.
    const Row rows[] = {
        {0x04, 30}, {0x1D, 44}, {0x1E, 2},    {0x27, 11}, {0x28, 28},  {0x58, 96},  {0x32, 43},
        {0x31, 43}, {0x35, 41}, {0x39, 58},   {0x45, 88}, {0x49, 110}, {0x4F, 106}, {0x52, 103},
        {0x53, 69}, {0x63, 83}, {0x67, 117},  {0xE0, 29}, {0xE3, 125}, {0xE7, 126}, {0x00, {}},
        {0x03, {}}, {0x46, {}}, {0x47, {}},   {0x48, {}}, {0x64, {}},  {0x66, {}},  {0x68, {}},
        {0xDF, {}}, {0xE8, {}}, {0xFFFF, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HIDKeyTranslator::virtualKeyCode(row.usage), row.evdev) << std::hex << row.usage;
    }
    // X keycodes are the evdev code plus 8.
    EXPECT_EQ(HIDKeyTranslator::xKeycode(30), 38u);
}

TEST(HIDKeyTranslator, HoldsExactlyTheHundredAndTwoUsagesInOrder) {
    const auto usages = HIDKeyTranslator::supportedUsages();
    // The ranges below hold 66, 27 and 8 usages; 0x67 makes 102.
    EXPECT_EQ(usages.size(), 102u);
    for (std::size_t i = 1; i < HIDKeyTranslator::table.size(); ++i) {
        // Strictly rising, so no usage appears twice.
        EXPECT_LT(HIDKeyTranslator::table[i - 1].first, HIDKeyTranslator::table[i].first);
    }
    for (std::uint16_t usage = 0x04; usage <= 0x45; ++usage) EXPECT_TRUE(usages.count(usage));
    for (std::uint16_t usage = 0x49; usage <= 0x63; ++usage) EXPECT_TRUE(usages.count(usage));
    for (std::uint16_t usage = 0xE0; usage <= 0xE7; ++usage) EXPECT_TRUE(usages.count(usage));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
