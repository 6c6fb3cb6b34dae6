// The engine of one installation root: the version list read from the update server or from
// the local copy, the chosen version, and the jobs that run on them (update check, installation,
// registration with Windows, launching the client, uninstallation).
#pragma once

#include "engine/client_version.h"
#include "net/progress_observer.h"
#include "platform/command_handler.h"
#include "platform/failure.h"

#include <QDir>
#include <QFlags>
#include <QList>
#include <QSettings>
#include <QString>

#include <cstdint>

class QIODevice;

namespace Zindle {

class InstallEngine
{
public:
    // What registerWithSystem writes: the URL protocol, the Uninstall entry's version, its
    // distributor, the rest of the Uninstall entry.
    enum class RegisterFlag : int32_t
    {
        UrlProtocol = 1,
        DisplayVersion = 2,
        Distributor = 4,
        UninstallEntry = 8,
    };
    Q_DECLARE_FLAGS(RegisterFlags, RegisterFlag)

    // An engine on the given root (any separators); versions empty, nothing selected. Without an
    // observer every report goes to the shared null observer (orNullObserver). Not owned.
    explicit InstallEngine(const QString &rootPath, ProgressObserver *observer = nullptr);
    InstallEngine(const InstallEngine &) = delete;
    InstallEngine &operator=(const InstallEngine &) = delete;

    // ---- The version list (install_engine.cpp) ----

    // Reads versions.xml in the root without network access. False when the file cannot be
    // opened (the list is then left as it was) or names no version.
    bool loadCachedVersions();

    // Replaces the versions list with the versions of the document on the open device (an
    // optional "If-None-Match: " tag line first). Reading stops at the first XML error; what was
    // read before stays. False when the list ends up empty.
    bool parseVersionList(QIODevice *device);

    // ---- The update check (update_check.cpp) ----

    // Makes sure the root exists, fetches the version list conditionally and fills the list from
    // the local copy. False (after one report) when the root cannot be created, the local file
    // cannot be opened or written, or the transfer fails; also false when no version is listed.
    bool checkForUpdates(bool allowElevation);

    // Creates the root through an elevated copy of this program; false when the root still does
    // not exist afterwards (prompt declined, child failed).
    bool createRootElevated();

    // ---- The installation pipeline (install_pipeline.cpp; extraction.cpp writes a package) ----

    // Chooses the version to install and runs its pipeline; sets the selected version. False
    // when the list is empty, every candidate failed, or (updateOnly) the candidate was already
    // installed or its pipeline failed.
    bool installBest(bool updateOnly);

    // ---- Stale version removal (stale_versions.cpp, with version_folders.h) ----

    // Deletes version directories that are neither wanted nor in use, with the package files
    // only they used. Always true.
    bool removeStaleVersions();

    // ---- Registration (registration.cpp, shortcut_win.cpp) ----

    // Writes the Uninstall entry and/or the URL protocol as the flags ask. Always true: a store
    // that refuses its values (RegistrationNotWritten, the key as path) is recorded in
    // lastFailure() and the trail, and the run goes on as it always did.
    bool registerWithSystem(RegisterFlags flags);

    // Puts the desktop shortcut to clientExecutablePath. False only when the Shell link object
    // or its file interface cannot be obtained (needs COM on the calling thread).
    bool createDesktopShortcut();

    // Absolute path of Zindle.exe in the root, native separators. Never fails.
    QString clientExecutablePath() const;

    // ---- Launching the client (entry_function_win.cpp) ----

    // The entry function of the first version in the list whose manifest loads; nullptr when
    // none loads or that version's module or export is missing.
    CommandHandler loadEntryFunction();

    // ---- Uninstallation (uninstall.cpp, with version_folders.h) ----

    // Removes the installation, its registry entries and shortcut, and hands the running
    // executable to a temporary copy for deletion. Always true.
    bool uninstall();

    // ---- The engine's state ----

    QDir root() const { return root_; }
    const QList<ClientVersion> &versions() const { return versions_; }
    // The version chosen by the last installBest, or nullptr for none.
    const ClientVersion *selectedVersion() const;
    ProgressObserver *observer() const { return observer_; }
    // The last failure this engine recorded without a report of its own (a version list that
    // names no version, a registry store that refused its values); no failure when none.
    const FailureRecord &lastFailure() const { return lastFailure_; }

private:
    // Writes the store's values out and records RegistrationNotWritten for `key` when it failed.
    void recordStoreResult(QSettings &store, const QString &key);

    QDir root_;
    QList<ClientVersion> versions_;
    int selectedIndex_ = -1; // index into versions_, -1 for none
    ProgressObserver *observer_;
    FailureRecord lastFailure_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(InstallEngine::RegisterFlags)

// Everything the registration writes: a first install's registerWithSystem.
constexpr InstallEngine::RegisterFlags RegisterEverything =
    InstallEngine::RegisterFlag::UrlProtocol | InstallEngine::RegisterFlag::DisplayVersion |
    InstallEngine::RegisterFlag::Distributor | InstallEngine::RegisterFlag::UninstallEntry;

// The key, in the product's settings store, of the hand-over record that the launcher keeps for
// a pending self-update of the launcher file at programPath: "PendingHandovers/" and the MD5 of
// the cleaned, lower-case path in hexadecimal (uninstall.cpp, which removes the record). Never
// fails.
QString handoverRecordKey(const QString &programPath);

} // namespace Zindle
