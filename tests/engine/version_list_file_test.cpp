// The tag line of the local version list: the entity tag the server sent comes back unchanged
// from the file, whatever bytes it holds, and the XML is read from the byte after the line.
#include "engine/version_list_file_p.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

TEST(VersionListFile, TheStoredTagComesBackAsTheServerSentIt)
{
    const QByteArray body = "<Versions><Version version=\"1\"/></Versions>";
    // Tags as the header sink hands them over: the header line's bytes read as Latin-1.
    const QString tags[] = {
        QStringLiteral("\"abc-123\""),
        QStringLiteral("W/\"5f-1\""),
        QString::fromLatin1("\"caf\xe9-\xff\""),
        QString::fromLatin1("\"\x80\xa0x\""),
        QStringLiteral("\"c\"\r"), // a header line with a lone carriage return before ": "
    };
    for (const QString &tag : tags) {
        QByteArray content = versionListContent(tag, body);
        EXPECT_TRUE(content.startsWith("If-None-Match: ")) << content.toStdString();
        QBuffer file(&content);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(readStoredTag(&file), tag) << content.toStdString();
        EXPECT_EQ(file.readAll(), body) << content.toStdString();
    }
}

TEST(VersionListFile, NoTagNoTagLine)
{
    const QByteArray body = "<Versions/>";
    QByteArray content = versionListContent(QString(), body);
    EXPECT_EQ(content, body);
    QBuffer file(&content);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(readStoredTag(&file), QString());
    EXPECT_EQ(file.pos(), 0);
}

} // namespace
