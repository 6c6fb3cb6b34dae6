// Writing and reading the tag line of the local version list.
#include "engine/version_list_file_p.h"

#include <QIODevice>

namespace Zindle {

namespace {

const char TagLinePrefix[] = "If-None-Match: ";
const int TagLinePrefixLength = 15;

} // namespace

QByteArray versionListContent(const QString &entityTag, const QByteArray &body)
{
    QByteArray content;
    // The header sink reads header lines as Latin-1 and readStoredTag reads the line back so:
    // written as UTF-8, a tag with a byte above 127 would come back changed and never match again.
    if (!entityTag.isEmpty())
        content = TagLinePrefix + entityTag.toLatin1() + "\r\n";
    content += body;
    return content;
}

QString readStoredTag(QIODevice *file)
{
    const QByteArray firstLine = file->readLine();
    if (!firstLine.startsWith(TagLinePrefix)) {
        file->seek(0);
        return QString();
    }
    // Only the line end goes: a tag may itself end in a carriage return.
    QByteArray tag = firstLine.mid(TagLinePrefixLength);
    if (tag.endsWith('\n'))
        tag.chop(1);
    if (tag.endsWith('\r'))
        tag.chop(1);
    return QString::fromLatin1(tag);
}

} // namespace Zindle
