// The three kinds of setup run. The numbers are also the "type" of the install statistics, which
// is why the vocabulary lives here, in the layer of the report, below the setup application.
#pragma once

namespace Zindle {

enum class SetupMode : int
{
    Install = 1,
    Update = 2,
    Uninstall = 3,
};

} // namespace Zindle
