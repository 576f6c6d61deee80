/*
 * Pins the listening-guide lookup and the JSON names of the skin and style enums. A literal table
 * of expected rows is compared with what the catalog returns for each row's skin, so a change of
 * wording, trait order or style list in the catalog has to be made here as well. The remaining
 * tests cover equality of guides and the strict, case-sensitive mapping between enum cases and
 * their names.
 */
#include "core/skin/material_skin_listening_guide.hpp"

#include <gtest/gtest.h>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(MaterialSkinListeningGuideCatalog, HoldsTheFourRowsInDisplayOrder) {
    using enum MaterialMusicStyle;
    const MaterialSkinListeningGuide expected[] = {
        {MaterialSpeakerSkinID::blackEbony,
         "Deep & Powerful",
         {"Dense", "Tight", "Deep"},
         {orchestra, cinema, jazz, rhythmAndBlues, soul, rock}},
        {MaterialSpeakerSkinID::silverAluminum,
         "Fast & Precise",
         {"Fast", "Precise", "Detailed"},
         {electronic, edm, pop, rock, metal, fusion}},
        {MaterialSpeakerSkinID::brownPaulownia,
         "Natural & Warm",
         {"Natural", "Warm", "Organic"},
         {acoustic, jazz, classical, folk, vocal, piano, chamber}},
        {MaterialSpeakerSkinID::transparentInternal,
         "Reference & Clear",
         {"Neutral", "Clean", "Precise"},
         {reference, highResolution, classical, jazz, acoustic, allGenres}},
    };
    for (const auto& row : expected) {
        EXPECT_EQ(MaterialSkinListeningGuideCatalog::guide(row.skinID), row)
            << caseName(row.skinID);
    }
    // Brown paulownia is the one row with seven styles, where the other three have six.
    EXPECT_EQ(MaterialSkinListeningGuideCatalog::guide(MaterialSpeakerSkinID::brownPaulownia)
                  .especiallySuitedStyles.size(),
              7u);
}

TEST(MaterialSkinListeningGuide, TraitOrderMattersForEquality) {
    auto guide = MaterialSkinListeningGuideCatalog::guide(MaterialSpeakerSkinID::blackEbony);
    auto swapped = guide;
    // The same three words in another order must compare unequal: Tight, Dense, Deep is not Dense,
    // Tight, Deep.
    std::swap(swapped.traits[0], swapped.traits[1]);
    EXPECT_NE(guide, swapped);
}

TEST(MaterialSkinNames, DecodeOnlyTheExactCaseName) {
    EXPECT_EQ(encodeJsonText(MaterialSpeakerSkinID::transparentInternal),
              R"("transparentInternal")");
    EXPECT_EQ(decodeJsonText<MaterialSpeakerSkinID>(R"("transparentInternal")"),
              MaterialSpeakerSkinID::transparentInternal);
    // A single capital letter is enough to be refused, so renaming an enum case also breaks JSON
    // that was written earlier.
    EXPECT_THROW(decodeJsonText<MaterialSpeakerSkinID>(R"("TransparentInternal")"),
                 JsonCodingError);

    EXPECT_EQ(caseFromName<MaterialMusicStyle>("rhythmAndBlues"),
              MaterialMusicStyle::rhythmAndBlues);
    EXPECT_EQ(caseFromName<MaterialMusicStyle>("rnb"), std::nullopt);
    EXPECT_EQ(allCases<MaterialMusicStyle>().size(), 20u);
    // Checks that allGenres is the last case, so a new style belongs before it and raises the
    // count of 20.
    EXPECT_EQ(caseName(allCases<MaterialMusicStyle>().back()), "allGenres");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
