// A turn as one value, checked against pixels: a turn added to a stored orientation shows the
// stored pixels as the picture shown in that orientation, then turned; and what callers ask of
// a turn (sides swapped, mirrored, quarter turns) is what its pixels show.
#include <gtest/gtest.h>

#include "Imaging/RIReperesentation.h"
#include "Imaging/Turn/Turn.h"
#include "OrientationFixtures.h"

using namespace vistel;
using namespace vistel::test;

namespace {

QImage shownIn(const QImage& stored, std::uint32_t orientation)
{
    return RIReperesentation::uprightImage(stored, orientation);
}

} // namespace

// Turning the displayed picture a quarter turn must equal showing the same stored pixels with
// the new orientation.
TEST(Turn, QuarterTurnMatchesThePixels)
{
    const QImage stored = uprightPattern(6, 4);
    for (std::uint32_t o = 1; o <= 8; ++o) {
        const QImage shown = displayed(stored, o);
        EXPECT_EQ(displayed(stored, Turn::quarterRight().appliedTo(o)), turnedClockwise(shown)) << "clockwise from " << o;
        EXPECT_EQ(displayed(stored, Turn::quarterLeft().appliedTo(o)), turnedAnticlockwise(shown))
            << "anticlockwise from " << o;
    }
}

TEST(Turn, QuarterTurnCycles)
{
    for (std::uint32_t o = 1; o <= 8; ++o) {
        std::uint32_t turned = o;
        for (int i = 0; i < 4; ++i)
            turned = Turn::quarterRight().appliedTo(turned);
        EXPECT_EQ(turned, o);
        EXPECT_EQ(Turn::quarterLeft().appliedTo(Turn::quarterRight().appliedTo(o)), o);
        EXPECT_EQ(Turn().appliedTo(o), o);
    }
    EXPECT_EQ(Turn::quarterRight().appliedTo(0), 0u);
    EXPECT_EQ(Turn::quarterLeft().appliedTo(9), 9u);
    EXPECT_EQ(Turn::quarterRight().appliedTo(1), 6u);
    EXPECT_EQ(Turn::quarterRight().appliedTo(2), 7u);
    EXPECT_EQ(Turn::quarterRight().appliedTo(4), 5u);
}

// Every turn, mirrors included, added to every stored orientation: the stored pixels shown in
// the orientation it gives are the picture shown in the stored one, then turned; and its
// inverse undoes it.
TEST(Turn, AddedToEveryOrientationMatchesThePixels)
{
    const QImage stored = uprightPattern(6, 4);
    for (std::uint32_t s = 1; s <= 8; ++s)
        for (std::uint32_t t = 1; t <= 8; ++t) {
            const Turn turn = Turn::ofOrientation(t);
            EXPECT_EQ(shownIn(stored, turn.appliedTo(s)), shownIn(shownIn(stored, s), t)) << "turn " << t << " on " << s;
            EXPECT_EQ(Turn::ofOrientation(s).then(turn).orientation(), turn.appliedTo(s));
            EXPECT_EQ(shownIn(shownIn(stored, t), turn.inverse().orientation()), stored) << "undoing " << t;
        }
}

// What a caller asks of a turn, told from the pattern it shows: its sides, whether some
// rotation of the pattern shows the same (no mirror), and which.
TEST(Turn, QuestionsMatchThePixels)
{
    const QImage pattern = uprightPattern(6, 4);
    for (std::uint32_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const Turn turn = Turn::ofOrientation(o);
        const QImage shown = shownIn(pattern, o);
        EXPECT_EQ(turn.swapsSides(), shown.width() != pattern.width());
        std::optional<unsigned> anticlockwise;
        QImage rotated = pattern;
        for (unsigned k = 0; k < 4 && !anticlockwise; ++k, rotated = turnedAnticlockwise(rotated))
            if (rotated == shown)
                anticlockwise = k;
        EXPECT_EQ(turn.mirrors(), !anticlockwise);
        if (anticlockwise) {
            EXPECT_EQ(turn.quarterTurnsAnticlockwise(), *anticlockwise);
        }
        EXPECT_EQ(turn.isNone(), shown == pattern);
    }
    EXPECT_EQ(Turn::quarterRight().quarterTurnsAnticlockwise(), 3u);
    EXPECT_EQ(Turn::quarterLeft().quarterTurnsAnticlockwise(), 1u);
    // An orientation no reader takes (0, 9) turns nothing.
    EXPECT_TRUE(Turn::ofOrientation(0).isNone());
    EXPECT_TRUE(Turn::ofOrientation(9).isNone());
}
