// The free space of a folder's volume against Qt's own storage query of the same folder: the
// same root, and about the same number of free bytes (other programs write meanwhile).
#include "net/volume_space.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstdlib>

using namespace Zindle;

namespace {

TEST(VolumeSpace, RootAndFreeBytesOfAFoldersVolume)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct
    {
        const char *what;
        QString path;
    } cases[] = {
        {"a folder", folder.path()},
        {"a folder not made yet", folder.path() + "/not/made/yet"},
    };
    const QStorageInfo storage(folder.path());
    ASSERT_TRUE(storage.isValid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const VolumeSpace space = volumeSpace(c.path);
        EXPECT_EQ(space.root.toLower(), storage.rootPath().toLower());
        EXPECT_TRUE(c.path.startsWith(space.root, Qt::CaseInsensitive)) << space.root.toStdString();
        EXPECT_GT(space.available, 0);
        EXPECT_LT(std::llabs(space.available - storage.bytesAvailable()), 256ll * 1024 * 1024)
            << space.available << " against " << storage.bytesAvailable();
    }
}

} // namespace
