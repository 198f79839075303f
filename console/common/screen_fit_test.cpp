// The fit of a window into its screen's available area in the screen's own pixels: Qt gives the area
// and the frame margins in logical units rounded from pixels, and places a window at its units times
// the scale, rounded. The bounds must hold for every pixel count behind the rounded numbers.
//
// The property runs over random screens (seeded: KALDERA_SCREEN_SEED, KALDERA_SCREEN_COUNT, both
// printed): an area in pixels, a scale and frame margins in pixels are turned into what Qt gives; the
// longest window placed where the fit places it must lie inside the area in pixels, and be no more
// than a unit or two shorter than the area allows.
#include "console/common/screen_fit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/common/testing/property_run.h"

namespace watchmere {
namespace {

// A 1024x768 screen's logical width and height at each scale Qt rounds it to, and the longest window
// whose pixels stay on the screen.
TEST(ScreenFitTest, AWindowOnA1024x768ScreenStaysOnItAtEveryScale) {
    const struct {
        qreal ratio;
        int width;  // the longest window, in units
        int height;
    } cases[] = {
        {1, 1024, 768}, {1.25, 819, 613}, {1.5, 682, 512}, {1.75, 584, 439}, {2, 511, 383},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        const int width = qRound(1024 / c.ratio);
        const int height = qRound(768 / c.ratio);
        const ScreenSpan horizontal(0, width, 0, c.ratio);
        const ScreenSpan vertical(0, height, 0, c.ratio);
        EXPECT_EQ(horizontal.MostLength(0, 0), c.width);
        EXPECT_EQ(vertical.MostLength(0, 0), c.height);
        EXPECT_LE(qRound(c.width * c.ratio), 1024);
        EXPECT_LE(qRound(c.height * c.ratio), 768);
        // A window pushed against the right edge from beyond it ends on the screen too.
        const int left = horizontal.Place(width, 300, 0, 0);
        EXPECT_LE(qRound(left * c.ratio) + qRound(300 * c.ratio), 1024);
        // One that fits stays where it is.
        EXPECT_EQ(horizontal.Place(40, 300, 0, 0), 40);
    }
}

TEST(ScreenFitTest, EveryWindowLiesInsideTheAreaInPixels) {
    const testing::PropertyRun run = testing::StartPropertyRun("SCREEN", 20000);
    const unsigned long count = run.count;
    const std::string& replay = run.replay;
    std::mt19937 random(static_cast<std::mt19937::result_type>(run.seed));
    const auto number = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const qreal ratios[] = {1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 3, 1.1, 1.2, 4.0 / 3};
    int failures = 0;
    for (unsigned long round = 0; round < count && failures < 10; ++round) {
        const qreal ratio = ratios[number(0, std::size(ratios) - 1)];
        const int screenStart = number(-3000, 3000);  // in units and in pixels alike (Qt keeps it)
        const int areaStartPixels = number(0, 80);    // from the screen's start
        const int areaPixels = number(200, 4000);
        const int beforePixels = number(0, 1) * number(0, 40);  // a frame, or none
        const int afterPixels = number(0, 1) * number(0, 40);
        // What Qt gives in units.
        const int areaStart = screenStart + qRound(areaStartPixels / ratio);
        const int areaLength = qRound(areaPixels / ratio);
        const int before = qRound(beforePixels / ratio);
        const int after = qRound(afterPixels / ratio);
        const ScreenSpan span(areaStart, areaLength, screenStart, ratio);
        const int length = span.MostLength(before, after);
        const int start = span.Place(areaStart + number(-500, 2 * areaLength), length, before, after);
        // Where the window and its frame are in pixels.
        const int first = qRound((start - screenStart) * ratio) - beforePixels;
        const int end = qRound((start - screenStart) * ratio) + qRound(length * ratio) + afterPixels;
        const bool fits = first >= areaStartPixels && end <= areaStartPixels + areaPixels;
        // The frame's margins round up to nearly a unit each, the area's ends likewise.
        const int room = static_cast<int>((areaPixels - beforePixels - afterPixels) / ratio);
        const bool tight = length >= room - 4;
        if (!fits || !tight) {
            ++failures;
            ADD_FAILURE() << replay << ", round " << round << ": scale " << ratio << ", area "
                          << areaStartPixels << "+" << areaPixels << " px, margins " << beforePixels << "/"
                          << afterPixels << " px: window " << start << "+" << length << " units at pixels "
                          << first << "-" << end << (fits ? "" : " outside the area")
                          << (tight ? "" : " shorter than it need be");
        }
    }
}

}  // namespace
}  // namespace watchmere
