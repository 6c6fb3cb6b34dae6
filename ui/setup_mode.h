// The three kinds of setup run. The numbers are also the "type" of the install statistics.
#pragma once

enum class SetupMode : int
{
    Install = 1,
    Update = 2,
    Uninstall = 3,
};
