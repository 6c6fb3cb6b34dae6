// The local copy of the version list, versions.xml in the root: the server's body, preceded by a
// tag line ("If-None-Match: ", the entity tag the server sent, CR LF) when the server sent a tag,
// so that the next check can ask for the list conditionally.
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/version_list_file_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include <QByteArray>
#include <QString>

class QIODevice;

namespace Zindle {

// The file content for a body and the entity tag that came with it (no tag line for an empty
// tag). The tag is written as the Latin-1 bytes it arrived as (readStoredTag reads them so), so
// that it comes back unchanged. Never fails.
QByteArray versionListContent(const QString &entityTag, const QByteArray &body);

// The stored entity tag of a local list open for reading, or an empty text when its first line is
// no tag line. Leaves the device after the tag line, or at its first byte when there is none.
QString readStoredTag(QIODevice *file);

} // namespace Zindle
