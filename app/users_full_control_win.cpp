// Builds the BUILTIN\Users full-control descriptor with the system's ACL helpers; the ACL they
// allocate is freed with the object.
#include "app/users_full_control_win.h"

#include <aclapi.h>

namespace Zindle {

UsersFullControl::UsersFullControl()
{
    // sidSize starts as the buffer's full size and receives the SID's real size; any early return
    // leaves valid_ false.
    DWORD sidSize = sizeof sid_;
    if (!::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid_, &sidSize))
        return;
    EXPLICIT_ACCESS_W access = {};
    access.grfAccessPermissions = 0x1FFFFF;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid_);
    // Setting acl_ to null on failure keeps the destructor from freeing a pointer this call never
    // allocated.
    if (::SetEntriesInAclW(1, &access, nullptr, &acl_) != ERROR_SUCCESS) {
        acl_ = nullptr;
        return;
    }
    // The descriptor only points at acl_, so the ACL must stay allocated for as long as this
    // object's attributes are used.
    if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE))
        return;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    valid_ = true;
}

UsersFullControl::~UsersFullControl()
{
    if (acl_)
        ::LocalFree(acl_);
}

} // namespace Zindle
