// The names of the failure codes, as the diagnostic trail prints them.
#include "platform/failure.h"

namespace Zindle {

// Each name is the enumerator's own spelling, returned as a string literal, so the pointer stays
// valid for the whole run; the trail prints it beside the number, as in
// "code=ManifestRejected/21".
const char *failureName(Failure code)
{
    // There is no default label: a new enumerator needs its own case here, or the trail prints it
    // as "Unknown" with its number.
    switch (code) {
    // None has a name too, so a record that holds no failure still prints a readable code.
    case Failure::None:
        return "None";
    case Failure::GuardHeld:
        return "GuardHeld";
    case Failure::WindowNotCreated:
        return "WindowNotCreated";
    case Failure::WorkerNotStarted:
        return "WorkerNotStarted";
    case Failure::NoNetwork:
        return "NoNetwork";
    case Failure::AlreadyInstalled:
        return "AlreadyInstalled";
    case Failure::InstallFolderNotFull:
        return "InstallFolderNotFull";
    case Failure::ShortcutNotCreated:
        return "ShortcutNotCreated";
    case Failure::RootNotCreated:
        return "RootNotCreated";
    case Failure::VersionFileNotOpened:
        return "VersionFileNotOpened";
    case Failure::VersionListNotFetched:
        return "VersionListNotFetched";
    case Failure::VersionListMalformed:
        return "VersionListMalformed";
    case Failure::VersionListNotStored:
        return "VersionListNotStored";
    case Failure::VersionListEmpty:
        return "VersionListEmpty";
    case Failure::ManifestNotFetched:
        return "ManifestNotFetched";
    case Failure::ManifestRejected:
        return "ManifestRejected";
    case Failure::PackageSizeUnknown:
        return "PackageSizeUnknown";
    case Failure::PackageNotDownloaded:
        return "PackageNotDownloaded";
    case Failure::PackageDoesNotFit:
        return "PackageDoesNotFit";
    case Failure::VersionFolderUnusable:
        return "VersionFolderUnusable";
    case Failure::VersionNotPrepared:
        return "VersionNotPrepared";
    case Failure::PackageNotExtracted:
        return "PackageNotExtracted";
    // VolumeTooSmall (47) sits after ManifestNotStored (44) in the enum but earlier here; the
    // order of the cases does not change any result.
    case Failure::VolumeTooSmall:
        return "VolumeTooSmall";
    case Failure::LauncherNotPlaced:
        return "LauncherNotPlaced";
    case Failure::ManifestNotStored:
        return "ManifestNotStored";
    case Failure::RegistrationNotWritten:
        return "RegistrationNotWritten";
    case Failure::ReplaceFailed:
        return "ReplaceFailed";
    case Failure::SignatureMissing:
        return "SignatureMissing";
    case Failure::SignatureUnreadable:
        return "SignatureUnreadable";
    case Failure::SignatureKeyUnknown:
        return "SignatureKeyUnknown";
    case Failure::SignatureInvalid:
        return "SignatureInvalid";
    case Failure::SignatureOlder:
        return "SignatureOlder";
    case Failure::PackageSizeMismatch:
        return "PackageSizeMismatch";
    case Failure::PackageSha256Mismatch:
        return "PackageSha256Mismatch";
    }
    // Reached only for a value made from a number no enumerator has, such as Failure(9) or
    // Failure(46); the number still follows the slash in the trail line.
    return "Unknown";
}

} // namespace Zindle
