// Plays an installed executable for the self-update hand-over: "handoff" runs selfUpdateHandoff,
// "replace ..." runs the replace verb as Zindle.exe would (this is what its temporary copy gets).
#include "app/file_verbs.h"

#include "platform/process.h"

#include <windows.h>

using namespace Zindle;

int main()
{
    const QStringList arguments = processArguments();
    if (arguments.value(1) == QLatin1String("replace"))
        return runReplace(arguments, commandTailOf(QString::fromWCharArray(::GetCommandLineW())));
    if (arguments.value(1) == QLatin1String("handoff"))
        return selfUpdateHandoff(L"");
    return 100;
}
