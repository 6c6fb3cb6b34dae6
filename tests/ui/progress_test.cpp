// The progress bar's width and percentage for a fraction of the job.
#include "ui/setup_window.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

TEST(ProgressBarWidth, FollowsTheFractionAndNeverFillsTheLastColumn)
{
    struct Case
    {
        float fraction;
        int width;
    } cases[] = {
        {0.0f, 432},   // 0 counts back from the right end: a full bar
        {0.001f, 432}, // p = 0
        {0.5f, 216},   {1.0f, 432},    {0.99f, 428},
        {0.01f, 4},    {1.5f, 432},    // more than the whole: still at most W - 1
        {-0.25f, 325},                 // p = -108, so 433 - 108
        {-1.0f, 0},    {-0.002f, 432}, // p = 0 (truncated toward zero)
    };
    for (const Case &c : cases)
        EXPECT_EQ(progressBarWidth(c.fraction, 433), c.width) << c.fraction;
}

} // namespace
