/*
 * Fixes the bit values behind the capability and modifier sets and the number each set becomes in
 * JSON. The set operations are checked against those same bits, so renumbering a member breaks
 * both the algebra and the coding tests. Bits without a name are kept, not masked away.
 */
#include "core/input/remote_input_capabilities.hpp"

#include <gtest/gtest.h>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Caps = RemoteInputCapabilities;

TEST(RemoteInputCapabilities, NamedSetsHaveTheirWireValues) {
    EXPECT_EQ(Caps::keyboardAndTrackpad,
              (Caps{Caps::pointerMovement, Caps::primaryClick, Caps::secondaryClick, Caps::scroll,
                    Caps::keyboard}));
    // keyboardAndTrackpad is 62, so adding touch, which is bit 1, gives 62 + 1 = 63.
    EXPECT_EQ((Caps{Caps::touch, Caps::keyboardAndTrackpad}).rawValue, 63u);
    EXPECT_EQ((ModifierKeys{ModifierKeys::shift, ModifierKeys::control, ModifierKeys::option,
                            ModifierKeys::command, ModifierKeys::capsLock})
                  .rawValue,
              31u);
}

TEST(RemoteInputCapabilities, SetAlgebraWorksOnRawBits) {
    Caps set{Caps::touch, Caps::scroll};
    EXPECT_TRUE(set.contains(Caps::scroll));
    // contains needs the whole argument present; sharing scroll alone is not enough.
    EXPECT_FALSE(set.contains(Caps{Caps::scroll, Caps::keyboard}));
    EXPECT_TRUE(Caps::scroll.isSubset(set));
    EXPECT_TRUE(Caps{}.isSubset(set));
    EXPECT_FALSE(Caps::keyboardAndTrackpad.isSubset(set));
    EXPECT_TRUE(set.isDisjoint(Caps::keyboard));
    // Scroll is in both sets and cancels out, leaving touch (1) and keyboard (32).
    EXPECT_EQ((set ^ Caps{Caps::scroll, Caps::keyboard}).rawValue, 1u | 32u);
    EXPECT_EQ((set & Caps::keyboardAndTrackpad), Caps::scroll);
    set.remove(Caps::touch);
    EXPECT_EQ(set, Caps::scroll);
    set.insert(Caps::keyboard);
    EXPECT_EQ(set.rawValue, 48u);
    set.remove(set);
    EXPECT_TRUE(set.isEmpty());
}

TEST(RemoteInputCapabilities, UndefinedBitsSurviveConstruction) {
    EXPECT_EQ(Caps(0xFFFF'FFFF'FFFF'FFFFull).rawValue, 0xFFFF'FFFF'FFFF'FFFFull);
    EXPECT_EQ(ModifierKeys(1ull << 40).rawValue, 1ull << 40);
}

TEST(RemoteInputCapabilities, CodedAsBareNumber) {
    EXPECT_EQ(encodeJsonText(ModifierKeys{ModifierKeys::shift, ModifierKeys::command}), "9");
    EXPECT_EQ(encodeJsonText(Caps::keyboardAndTrackpad), "62");
    EXPECT_EQ(decodeJsonText<Caps>("18446744073709551615").rawValue, 0xFFFF'FFFF'FFFF'FFFFull);
    EXPECT_EQ(decodeJsonText<ModifierKeys>("31").rawValue, 31u);
    // 18446744073709551616 is one more than 64 unsigned bits can hold, so it must throw rather
    // than wrap to 0.
    for (const char* bad : {"-1", "\"9\"", "1.5", "18446744073709551616", "null", "[9]"}) {
        EXPECT_THROW(decodeJsonText<Caps>(bad), JsonCodingError) << bad;
        EXPECT_THROW(decodeJsonText<ModifierKeys>(bad), JsonCodingError) << bad;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
