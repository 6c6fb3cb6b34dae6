// The one failure type of the program: a code whose number never changes meaning, and the record
// that the failing call fills (what failed, the system's, libcurl's and the server's own numbers,
// and the path concerned). platform/, net/, engine/ and app/ fill records; app/ alone turns them
// into the texts and exit codes users see (app/report_texts.cpp), and the diagnostic trail prints
// them (platform/diagnostic_trail.h).
#pragma once

#include <QString>

#include <cstdint>

namespace Zindle {

// A number, once given, keeps its meaning for good: a retired failure stays here as a comment
// with its number, and the number is never handed out again.
enum class Failure : int32_t
{
    None = 0,
    // The setup run.
    GuardHeld = 1,            // another setup run holds the machine-wide guard
    WindowNotCreated = 2,     // the setup window could not be made, or its message loop failed
    WorkerNotStarted = 3,     // no worker thread could be started
    NoNetwork = 4,            // the connectivity probe reached the update server by no route
    AlreadyInstalled = 5,     // a silent install found a registered installation
    InstallFolderNotFull = 6, // the chosen installation folder is empty or relative
    ShortcutNotCreated = 7,   // the desktop shortcut could not be made
    // The update check.
    RootNotCreated = 10,        // the installation root could not be created, not even elevated
    VersionFileNotOpened = 11,  // the local versions.xml could not be opened
    VersionListNotFetched = 12, // the transfer failed, or the server answered neither 200 nor 304
    VersionListMalformed = 13,  // a 200 answer that is not well-formed to its end
    VersionListNotStored = 14,  // the new list could not replace the local one
    VersionListEmpty = 15,      // the list names no version
    // The manifest.
    ManifestNotFetched = 20, // the transfer failed, or the server did not answer 200
    ManifestRejected = 21,   // the manifest did not parse or broke a rule
    // The download.
    PackageSizeUnknown = 30,   // no package source answered the size query with a usable size
    PackageNotDownloaded = 31, // no source delivered the package with its digest into the cache
    PackageDoesNotFit = 32,    // the package is larger than the free space of the cache's volume
    // The installation of a version.
    VersionFolderUnusable = 40, // no harmless folder name, or the folder is a link
    VersionNotPrepared = 41,    // the waiting manifest not written, or the old one not removed
    PackageNotExtracted = 42,   // a cached package could not be opened or extracted
    LauncherNotPlaced = 43,     // the launcher could not be put into the root
    ManifestNotStored = 44,     // manifest.xml could not be moved into place
    VolumeTooSmall = 47,        // a package unpacks to more than the version folder's volume has free
    // The registration.
    RegistrationNotWritten = 50, // a registry store refused its values
    // The file verbs.
    ReplaceFailed = 60, // a "replace" group failed after all its tries
    // The signed channel (only in a build that names a key). Each is the cause of the failed
    // step that follows it in the trail and reaches the user as that step's failure: the version
    // list or the manifest as not fetched, a package as not downloaded.
    SignatureMissing = 80,      // the document's .sig could not be fetched (or is not stored)
    SignatureUnreadable = 81,   // the .sig holds no well-formed line
    SignatureKeyUnknown = 82,   // no line of the .sig names a key this build holds
    SignatureInvalid = 83,      // no line by a held key verifies the document
    SignatureOlder = 84,        // the list verifies but is older than the newest one accepted
    PackageSizeMismatch = 85,   // a package body's size differs from the signed manifest's
    PackageSha256Mismatch = 86, // a package's MD5 matches, its SHA-256 not the signed one
};

// The name the trail prints for a code ("PackageSizeUnknown"); "Unknown" for a number no code has.
const char *failureName(Failure code);

// What went wrong at the failing call. Zero means "not known" or "not involved" in each number.
struct FailureRecord
{
    Failure code = Failure::None;
    uint32_t systemError = 0; // the Windows error of the failing call
    int32_t curlCode = 0;     // libcurl's result of the transfer (0: the transfer itself worked)
    int32_t httpStatus = 0;   // the HTTP status the server answered
    QString path;             // the file, folder, registry key or address concerned

    bool failed() const { return code != Failure::None; }
};

// A record of `code` about `path` with nothing else known.
inline FailureRecord failureAt(Failure code, const QString &path = QString(), uint32_t systemError = 0)
{
    FailureRecord record;
    record.code = code;
    record.path = path;
    record.systemError = systemError;
    return record;
}

} // namespace Zindle
