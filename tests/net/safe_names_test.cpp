// The checks every name from the server passes before it becomes part of a path: version strings,
// single folder or file names, and relative paths, hostile and harmless.
#include "net/safe_names.h"

#include "support/hostile_names.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

TEST(SafeNames, TableOfHostileAndHarmlessNames)
{
    for (const NameCase &c : HostileAndHarmlessNames) {
        EXPECT_EQ(isSafeVersionString(c.name), c.versionOk) << c.name.toStdString();
        EXPECT_EQ(isSafeSegment(c.name), c.segmentOk) << c.name.toStdString();
    }
}

TEST(SafeNames, RelativePaths)
{
    const QStringList good = {"client.dll", "bin/client.dll", "bin\\client.dll", "a/b/c/中文.dll"};
    const QStringList bad = {"",          "/client.dll", "\\client.dll", "C:\\x.dll",
                             "C:/x.dll",  "C:x.dll",     "../x.dll",     "a/../x.dll",
                             "a/./x.dll", "a//x.dll",    "a/",           "\\\\srv\\share\\x.dll",
                             "x.dll:ads", "bin/NUL.dll", "bin./x.dll"};
    for (const QString &p : good)
        EXPECT_TRUE(isSafeRelativePath(p)) << p.toStdString();
    for (const QString &p : bad)
        EXPECT_FALSE(isSafeRelativePath(p)) << p.toStdString();
}

} // namespace
