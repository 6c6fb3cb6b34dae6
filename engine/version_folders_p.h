// Which folders of the installation root are versions of this installation, and how such a
// folder is deleted so that a half-deleted version never counts as installed. Used by the
// uninstallation and the stale version removal.
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/version_folders_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include <QByteArray>
#include <QString>

namespace Zindle {

// The entry module path that a manifest document names (its last Entry element, when it has a
// file that stays inside the version and a function), or an empty text when the document is no
// manifest. Reads nothing else and creates nothing.
QString manifestEntryFile(const QByteArray &bytes);

// True when the folder (a real folder, not a link) provably belongs to the installation: its
// manifest.xml is a manifest and, for a version the list does not name (listed false), names an
// entry module that exists; or it holds the waiting manifest "manifest.xml.new" that only an
// installation or removal in progress writes. False for anything else, a user's folder with a
// file named manifest.xml included.
bool isOwnedVersionFolder(const QString &folder, bool listed);

// True when the folder holds a waiting manifest and no manifest.xml: the remains of an
// installation or removal that did not finish.
bool isUnfinishedVersionFolder(const QString &folder);

// Deletes a version folder so that it never counts as installed on the way: manifest.xml is first
// moved aside as "manifest.xml.new", then everything else goes, that file last. A link is removed
// as a link. False when manifest.xml cannot be moved aside (nothing is deleted then) or something
// stays behind.
bool removeVersionFolder(const QString &folder);

} // namespace Zindle
