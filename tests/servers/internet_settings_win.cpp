// Reading and writing the connection settings blob: a header (magic 0x46, a counter, flags), then
// the proxy list, the bypass list and the script URL, each as a 32-bit length and ANSI text.
#include "platform/handles.h"
#include "servers/internet_settings.h"

#include <windows.h>

#include <cstdint>

namespace Zindle {

namespace {

// Opened under HKEY_CURRENT_USER, so only the current user's settings are read or changed.
const wchar_t connectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t valueName[] = L"DefaultConnectionSettings";

// Bits of the flags field. writeConnectionSettings always sets Direct and adds one bit per
// requested setting: a proxy alone gives 1 | 2 = 3.
enum : uint32_t
{
    Direct = 1,
    Proxy = 2,
    Script = 4,
    AutoDetect = 8
};

// Writes the four bytes lowest first: 0x46 becomes 46 00 00 00.
void appendDword(std::vector<unsigned char> &blob, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        blob.push_back((unsigned char)(value >> (8 * i)));
}

// The length is the string's byte count, and no terminator follows the text.
void appendText(std::vector<unsigned char> &blob, const std::string &text)
{
    appendDword(blob, uint32_t(text.size()));
    blob.insert(blob.end(), text.begin(), text.end());
}

bool writeRaw(const std::vector<unsigned char> &blob)
{
    HKEY opened = nullptr;
    // A nonzero result means failure. The key is created when it is missing, so writing also works
    // on a fresh user profile.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &opened,
                          nullptr))
        return false;
    const UniqueRegistryKey key(opened);
    return ::RegSetValueExW(key.get(), valueName, 0, REG_BINARY, blob.data(), DWORD(blob.size())) ==
           ERROR_SUCCESS;
}

} // namespace

bool writeConnectionSettings(const ConnectionSettings &settings)
{
    uint32_t flags = Direct;
    if (!settings.proxy.empty())
        flags |= Proxy;
    if (!settings.scriptUrl.empty())
        flags |= Script;
    if (settings.autoDetect)
        flags |= AutoDetect;
    std::vector<unsigned char> blob;
    appendDword(blob, 0x46);
    appendDword(blob, 1);
    appendDword(blob, flags);
    appendText(blob, settings.proxy);
    appendText(blob, std::string());
    appendText(blob, settings.scriptUrl);
    for (int i = 0; i < 8; ++i)
        appendDword(blob, 0);
    return writeRaw(blob);
}

ConnectionSettingsRestorer::ConnectionSettingsRestorer()
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, KEY_READ, &opened))
        return;
    const UniqueRegistryKey key(opened);
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the size. The second query fills the
    // buffer, and the resize after it keeps just the bytes it reported.
    if (!::RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &size)) {
        saved_.resize(size);
        existed_ = !::RegQueryValueExW(key.get(), valueName, nullptr, &type, saved_.data(), &size);
        saved_.resize(size);
    }
}

ConnectionSettingsRestorer::~ConnectionSettingsRestorer()
{
    // The saved bytes are written back unchanged. When nothing was saved, the value is removed
    // instead, and a missing key leaves nothing to remove.
    if (existed_) {
        writeRaw(saved_);
        return;
    }
    HKEY opened = nullptr;
    if (!::RegOpenKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, KEY_WRITE, &opened)) {
        const UniqueRegistryKey key(opened);
        ::RegDeleteValueW(key.get(), valueName);
    }
}

} // namespace Zindle
