// Shared helpers of the engine operation tests: fresh installation roots with blanks and Chinese
// characters in their paths, files, the fixture client modules, a recording observer, the real
// registry, and child processes.
#pragma once

#include "net/progress_observer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>

#include <windows.h>

namespace ops {

// One report that reached the observer.
struct Report
{
    int32_t stage;
    int32_t code;
    QString text;
    float progress;
};

// Keeps every report, from any thread.
class RecordingObserver : public ProgressObserver
{
public:
    void notify(int32_t stage, int32_t code, const QString &text, float progress) override;
    QList<Report> reports() const;
    // True when a report with exactly these values arrived.
    bool has(int32_t stage, int32_t code, const QString &text, float progress) const;
    // True when any report has a negative code.
    bool hasFailure() const;

private:
    mutable std::mutex mutex_;
    QList<Report> reports_;
};

// A new, empty folder in the temporary folder whose path holds blanks and Chinese characters.
QString freshFolder(const QString &label);
// Directory of the running test executable (where the fixtures and Zindle.exe are built).
QString binDirectory();
// Full path of a file built beside the test executable.
QString builtFile(const QString &name);

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
bool copyFile(const QString &source, const QString &target);

// A manifest document naming the packages (name, version, no, hash) and the entry.
struct PackageLine
{
    QString name, version, no, hash;
};
QByteArray manifestXml(const QList<PackageLine> &packages, const QString &entryFile,
                       const QString &entryFunction);
// A version list with the versions; a version ending in "*" is marked prefetch.
QByteArray versionListXml(const QStringList &versions);

// Lays out an installed version by hand: <root>/<version>/ with the fixture client copied as
// entryFile and a manifest.xml that names it (and the packages).
void layOutVersion(const QString &root, const QString &version, const QString &entryFile,
                   const QString &entryFunction = QStringLiteral("zindleClientMain"),
                   const QList<PackageLine> &packages = {},
                   const QString &module = QStringLiteral("client_fixture.dll"));

// Makes linkPath a symbolic link to the folder targetPath with the host's own ln (the tests run
// under Wine, which shows a link to a folder as a reparse point, as Windows shows a junction).
// True when a reparse point stands at linkPath afterwards.
bool makeFolderLink(const QString &linkPath, const QString &targetPath);

// Every file and folder below a directory, relative, with "/" separators, sorted; links are
// listed but not entered.
QStringList treeOf(const QString &directory);

// The report the fixture client wrote: key -> value ("tail", "cwd", "path0", "module").
QMap<QString, QString> readClientReport(const QString &path);

// Registry under HKEY_CURRENT_USER; empty / -1 when missing.
QString registryString(const QString &subkey, const QString &value);
long registryDword(const QString &subkey, const QString &value);
bool registryKeyExists(const QString &subkey);
void deleteRegistryTree(const QString &subkey);
// The uninstall entry and the URL protocol keys of the product.
extern const QString UninstallKey;
extern const QString ProtocolKey;
// Checks (as test expectations) every value of a full registration of `program` with the
// version shown in the uninstall entry.
void expectFullRegistration(const QString &program, const QString &displayVersion);

// The process environment as Win32 (and so every child and the fixture client) sees it. The C
// runtime's narrow copy is not used: it would take the text in the ANSI code page.
QString variable(const char *name);
void setVariable(const char *name, const QString &value);
void unsetVariable(const char *name);

// Starts a command line; the process handle, or nullptr.
HANDLE startCommand(const QString &commandLine, const QString &currentDirectory = QString());
// Runs a command line to its end (at most timeoutMs); the exit code, or -1000 on failure or time-out.
long runCommand(const QString &commandLine, int timeoutMs = 60000);
// Polls until the condition holds or the time runs out; the condition's last value.
template <typename Condition> bool waitFor(Condition condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (condition())
            return true;
        ::Sleep(100);
    }
    return condition();
}

} // namespace ops
