// The progress tables of the three flows: the points a user's bar and percentage come from, as
// literal values, and the single-precision order in which a range computes them.
#include "net/progress_scale.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

TEST(ProgressScale, EachFlowsStagesLieWhereTheWindowShowsThem)
{
    const struct
    {
        const char *what;
        float got;
        float expected;
    } cases[] = {
        {"install: network check", InstallProgress.networkCheck.start, 0.01f},
        {"install: update check starts", InstallProgress.versionCheck.at(0.0f), 0.01f},
        {"install: update check ends", InstallProgress.versionCheck.end(), 0.02f},
        {"install: manifest", InstallProgress.manifest.start, 0.05f},
        {"install: download starts", InstallProgress.download.at(0.0f), 0.1f},
        {"install: download half way", InstallProgress.download.at(0.5f), 0.45f},
        {"install: download done", InstallProgress.download.end(), 0.8f},
        {"install: a package fetched twice", InstallProgress.download.at(2.0f), 1.5f},
        {"install: first package of two", InstallProgress.installation.atPart(0, 2), 0.8f},
        {"install: second package of two", InstallProgress.installation.atPart(1, 2), 0.89f},
        {"install: second package of three", InstallProgress.installation.atPart(1, 3), 0.86f},
        {"install: third package of three", InstallProgress.installation.atPart(2, 3), 0.92f},
        {"install: second package of four", InstallProgress.installation.atPart(1, 4), 0.845f},
        {"install: last step", InstallProgress.lastStep.start, 0.99f},
        {"update: network check", UpdateProgress.networkCheck.start, 0.01f},
        {"update: update check ends", UpdateProgress.versionCheck.end(), 0.02f},
        {"update: download done", UpdateProgress.download.end(), 0.8f},
        {"update: last step", UpdateProgress.lastStep.start, 0.99f},
        {"uninstall: the ticker starts at", UninstallProgress.uninstallTick.start, 0.0f},
        {"uninstall: each tick", UninstallProgress.uninstallTick.span, 0.001f},
        {"no flow of its own: each tick", InstallProgress.uninstallTick.span, 0.001f},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what; // exactly: the same bits as the literal
}

// A range computes its points in the order the window's values have always been computed in single
// precision: the download's fraction of the bytes times its span, the packages' span times the
// index divided by the count. Another order would move some points by a bit.
TEST(ProgressScale, PointsAreComputedInTheirOwnSinglePrecisionOrder)
{
    const ProgressRange packages = InstallProgress.installation;
    const ProgressRange download = InstallProgress.download;
    int otherOrderDiffers = 0;
    for (int count = 1; count <= 64; ++count) {
        for (int index = 0; index < count; ++index) {
            float share = 0.18f * float(index);
            share /= float(count);
            const float expected = 0.8f + share;
            ASSERT_EQ(packages.atPart(index, count), expected) << index << " of " << count;
            const float fraction = float(index) / float(count);
            ASSERT_EQ(download.at(fraction), fraction * 0.7f + 0.1f) << index << " of " << count;
            if (fraction * 0.18f + 0.8f != expected)
                ++otherOrderDiffers;
        }
    }
    EXPECT_GT(otherOrderDiffers, 0) << "the check would not see a range computing in another order";
}

} // namespace
