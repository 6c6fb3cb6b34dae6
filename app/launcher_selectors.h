// The launcher: started without a verb, the executable hands over to its pending self-update,
// runs the installed client's entry function in this process, or starts the registered copy.
// Each selector returns the job to run, or nullptr to let the entry chain go on.
#pragma once

#include "platform/command_handler.h"

#include <QStringList>

namespace Zindle {

// selfUpdateHandoff when the program was started without arguments, "<program>.pending" exists,
// no other process runs from the program's file, and the same pending file has not already been
// handed over MaximumPendingHandovers times in a row; nullptr otherwise.
CommandHandler selectPendingSelfUpdate(const QStringList &arguments);

// The entry function of the installation beside the program (the first loadable version of its
// versions.xml, else the manifest.xml in its own folder); nullptr when there is none.
CommandHandler selectInstalledEntry(const QStringList &arguments);

// Starts the registered launcher (without arguments) and returns doNothing, when a launcher is
// registered and it is not this program's file; nullptr otherwise.
CommandHandler selectRegisteredCopy(const QStringList &arguments);

// A job that does nothing: returns 0 at once.
int32_t __cdecl doNothing(const wchar_t *commandTail);

// How many hand-overs in a row one pending file gets before plain starts stop trying to move it
// into place and launch the client instead.
extern const int MaximumPendingHandovers;

} // namespace Zindle
