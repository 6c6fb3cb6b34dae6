// The options of a setup run, read from the process arguments after the verb.
#include "app/setup_app.h"

namespace Zindle {

SetupOptions parseOptions(const QStringList &arguments, SetupOptions options)
{
    for (int i = 2; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--silent"))
            options.silent = true;
        else if (argument == QLatin1String("--no-silent"))
            options.silent = false;
        else if (argument == QLatin1String("--launch"))
            options.launch = true;
        else if (argument == QLatin1String("--no-launch"))
            options.launch = false;
    }
    return options;
}

} // namespace Zindle
