// The current user's proxy settings as WinHTTP reads them (the "DefaultConnectionSettings" blob
// under ...\Internet Settings\Connections), for tests that need a system proxy. Plain Win32.
#pragma once

#include <string>
#include <vector>

namespace Zindle {

struct ConnectionSettings
{
    bool autoDetect = false;
    std::string proxy;     // manual proxy list ("host:port"); empty for none
    std::string scriptUrl; // configuration script URL; empty for none
};

// Writes the settings; false when the registry refused.
bool writeConnectionSettings(const ConnectionSettings &settings);

// Saves the current raw value on construction and puts it back (or removes the value when there
// was none) on destruction, so a test can change the settings freely.
class ConnectionSettingsRestorer
{
public:
    ConnectionSettingsRestorer();
    ~ConnectionSettingsRestorer();
    ConnectionSettingsRestorer(const ConnectionSettingsRestorer &) = delete;
    ConnectionSettingsRestorer &operator=(const ConnectionSettingsRestorer &) = delete;

private:
    bool existed_ = false;
    std::vector<unsigned char> saved_;
};

} // namespace Zindle
