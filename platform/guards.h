// Guards that keep runs of the executable apart: the machine-wide instance guard of a setup run
// and the count of processes running from a given executable file.
#pragma once

#include "platform/handles.h"

#include <QFileInfo>
#include <QString>

namespace Zindle {

// The number of running processes whose main executable is the file (this process included when
// it runs from it). Processes whose modules cannot be listed are not counted; 0 when no snapshot
// can be taken.
int countRunningInstances(const QFileInfo &file);

// The name of the machine-wide mutex for a guard name: "Global\" followed by the braced QUuid
// form of the MD5 digest of the name's UTF-8 bytes. Never fails.
QString instanceGuardName(const QString &name);

// Takes the machine-wide mutex derived from the name without waiting. An empty OwnedMutex when
// another process holds it or it cannot be created. Keep the result for the whole run; its
// destruction gives the mutex up and closes it.
OwnedMutex acquireInstanceGuard(const QString &name);

} // namespace Zindle
