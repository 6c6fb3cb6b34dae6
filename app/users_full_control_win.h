// The security of directories that "createDirectory" makes: a DACL that grants BUILTIN\Users
// full control, inherited by everything created below.
#pragma once

#include <windows.h>

namespace Zindle {

class UsersFullControl
{
public:
    // Builds the descriptor; when that fails, attributes() gives null.
    UsersFullControl();
    UsersFullControl(const UsersFullControl &) = delete;
    UsersFullControl &operator=(const UsersFullControl &) = delete;
    ~UsersFullControl();

    // The attributes to create a directory with; null when they could not be built, so the
    // directory gets the default security instead.
    SECURITY_ATTRIBUTES *attributes() { return valid_ ? &attributes_ : nullptr; }

private:
    BYTE sid_[SECURITY_MAX_SID_SIZE] = {};
    PACL acl_ = nullptr;
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool valid_ = false;
};

} // namespace Zindle
