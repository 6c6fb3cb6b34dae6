// Helpers shared by the engine operation tests.
#include "engine/operations_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <vector>

namespace ops {

// Appends under the mutex, so reports from several threads keep their order of arrival and are
// never lost to a concurrent read.
void RecordingObserver::notify(int32_t stage, int32_t code, const QString &text, float progress)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.append(Report{stage, code, text, progress});
}

// Returns a copy taken under the lock, so callers can iterate it while the observer keeps
// receiving reports.
QList<Report> RecordingObserver::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

// Compares progress with exact float equality, so callers must pass the same value that was
// reported, not an approximation.
bool RecordingObserver::has(int32_t stage, int32_t code, const QString &text, float progress) const
{
    for (const Report &r : reports()) {
        if (r.stage == stage && r.code == code && r.text == text && r.progress == progress)
            return true;
    }
    return false;
}

// Any report with a negative code counts as a failure, whatever its stage or text.
bool RecordingObserver::hasFailure() const
{
    for (const Report &r : reports()) {
        if (r.code < 0)
            return true;
    }
    return false;
}

QString freshFolder(const QString &label)
{
    // Nests the folder inside a parent whose name has non-ASCII characters and a space, and
    // appends the first eight hex digits of a new UUID (mid(1, 8) skips the opening brace) so that
    // each call gets its own folder.
    const QString path = QDir::tempPath() + QStringLiteral("/h5 安装 测试/") + label + QLatin1Char(' ') +
                         QUuid::createUuid().toString().mid(1, 8);
    // Clears anything left at that path so the caller always starts from an empty folder.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}

QString binDirectory()
{
    wchar_t buffer[MAX_PATH];
    // A null module handle yields the running executable's path; the folder holding it is where
    // the built test files sit.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)))).absolutePath();
}

QString builtFile(const QString &name)
{
    return binDirectory() + QLatin1Char('/') + name;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders first; the result is true only when the whole byte array was
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool copyFile(const QString &source, const QString &target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy does not overwrite an existing target, so any old copy is removed first.
    QFile::remove(target);
    return QFile::copy(source, target);
}

QByteArray manifestXml(const QList<PackageLine> &packages, const QString &entryFile,
                       const QString &entryFunction)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n");
    // For example, name "a", version "1.0", no "3" and hash "ab" produce <Package name="a"
    // version="1.0" no="3" hash="ab"/>; the hash is inserted without escaping.
    for (const PackageLine &p : packages)
        xml += QStringLiteral("  <Package name=\"%1\" version=\"%2\" no=\"%3\" hash=\"%4\"/>\n")
                   .arg(p.name.toHtmlEscaped(), p.version.toHtmlEscaped(), p.no.toHtmlEscaped(), p.hash);
    xml += QStringLiteral("  <Entry file=\"%1\" function=\"%2\"/>\n</Manifest>\n")
               .arg(entryFile.toHtmlEscaped(), entryFunction.toHtmlEscaped());
    return xml.toUtf8();
}

QByteArray versionListXml(const QStringList &versions)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Versions>\n");
    for (QString version : versions) {
        // A trailing '*' marks a prefetch entry: "2.0*" becomes <Version version="2.0"
        // prefetch="true"/>, while "2.0" gets no prefetch attribute.
        const bool prefetch = version.endsWith(QLatin1Char('*'));
        if (prefetch)
            version.chop(1);
        xml += QStringLiteral("  <Version version=\"%1\"%2/>\n")
                   .arg(version.toHtmlEscaped(), prefetch ? QStringLiteral(" prefetch=\"true\"") : QString());
    }
    xml += QStringLiteral("</Versions>\n");
    return xml.toUtf8();
}

void layOutVersion(const QString &root, const QString &version, const QString &entryFile,
                   const QString &entryFunction, const QList<PackageLine> &packages, const QString &module)
{
    // An empty version lays the files out directly in root instead of in a subfolder; the built
    // module is copied under the entry file's name, with manifest.xml beside it.
    const QString directory = version.isEmpty() ? root : root + QLatin1Char('/') + version;
    copyFile(builtFile(module), directory + QLatin1Char('/') + entryFile);
    writeFile(directory + QStringLiteral("/manifest.xml"), manifestXml(packages, entryFile, entryFunction));
}

namespace {

// The host path of a Windows path, through Wine's own export; empty when it is not Wine.
QString hostPathOf(const QString &path)
{
    using UnixName = char *(CDECL *)(LPCWSTR);
    // The export is looked up at run time and is absent outside Wine; casting through void*
    // converts the generic procedure pointer to the typed one.
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!unixName)
        return QString();
    // The temporary wide string lives until the end of this statement, so its buffer stays valid
    // for the call; the returned name is on the process heap and is freed below.
    char *name = unixName(QDir::toNativeSeparators(path).toStdWString().c_str());
    if (!name)
        return QString();
    const QString result = QString::fromUtf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

} // namespace

bool makeFolderLink(const QString &linkPath, const QString &targetPath)
{
    // Only the parent folder is mapped to a host path, and the link's own name is appended to it.
    const QString parent = hostPathOf(QFileInfo(linkPath).absolutePath());
    const QString target = hostPathOf(targetPath);
    // Outside Wine no host path exists, so no link is made and the result is false.
    if (parent.isEmpty() || target.isEmpty())
        return false;
    const QString link = parent + QLatin1Char('/') + QFileInfo(linkPath).fileName();
    // Wine starts a host program without waiting for it to finish: wait for the link instead.
    runCommand(QStringLiteral("Z:\\usr\\bin\\ln -s \"%1\" \"%2\"").arg(target, link));
    const std::wstring native = QDir::toNativeSeparators(linkPath).toStdWString();
    // Success means the link shows up with the reparse-point attribute within the 10000 limit
    // given to waitFor.
    return waitFor(
        [&] {
            const DWORD attributes = ::GetFileAttributesW(native.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        },
        10000);
}

namespace {

void collectTree(const QString &base, const QString &relative, QStringList *entries)
{
    const QFileInfoList children =
        QDir(base + QLatin1Char('/') + relative)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &child : children) {
        // Names are relative to base with '/' separators, for example "a" and then "a/b" for a
        // file b inside folder a.
        const QString name =
            relative.isEmpty() ? child.fileName() : relative + QLatin1Char('/') + child.fileName();
        entries->append(name);
        const DWORD attributes =
            ::GetFileAttributesW(QDir::toNativeSeparators(child.absoluteFilePath()).toStdWString().c_str());
        // Linked folders are listed but not entered, so the walk stays inside the tree and cannot
        // loop through a link back to an ancestor.
        if (child.isDir() && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            collectTree(base, name, entries);
    }
}

} // namespace

QStringList treeOf(const QString &directory)
{
    QStringList entries;
    collectTree(directory, QString(), &entries);
    // Sorting makes the listing independent of the order the file system returns entries in.
    entries.sort();
    return entries;
}

QMap<QString, QString> readClientReport(const QString &path)
{
    QMap<QString, QString> values;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        const int equals = line.indexOf('=');
        // Lines with no '=' or with '=' first are skipped; "x=1=2" gives key "x" and value "1=2",
        // and a repeated key keeps its last value.
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

} // namespace

QString registryString(const QString &subkey, const QString &value)
{
    DWORD size = 0;
    // An empty value name reads the key's default value; the first call only asks for the size in
    // bytes.
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(),
                       value.isEmpty() ? nullptr : wide(value).c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                       &size) != ERROR_SUCCESS)
        return QString();
    // The size is in bytes and includes the terminator; one extra character keeps the buffer
    // terminated even if it is not.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(),
                       value.isEmpty() ? nullptr : wide(value).c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(),
                       &size) != ERROR_SUCCESS)
        return QString();
    return QString::fromWCharArray(buffer.data());
}

long registryDword(const QString &subkey, const QString &value)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    // Returns -1 when the value is missing or is not a DWORD.
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(value).c_str(), RRF_RT_REG_DWORD,
                       nullptr, &data, &size) != ERROR_SUCCESS)
        return -1;
    return long(data);
}

bool registryKeyExists(const QString &subkey)
{
    HKEY key = nullptr;
    // Opening the key for reading is the whole test; the handle is closed right away.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, wide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// Errors are ignored, so deleting a key that does not exist is harmless.
void deleteRegistryTree(const QString &subkey)
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(subkey).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, wide(subkey).c_str());
}

QString variable(const char *name)
{
    const std::wstring key = QString::fromLatin1(name).toStdWString();
    // With no buffer the call returns the size needed, including the terminator; zero means the
    // variable is not set.
    const DWORD needed = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0)
        return QString();
    std::vector<wchar_t> buffer(needed);
    const DWORD length = ::GetEnvironmentVariableW(key.c_str(), buffer.data(), needed);
    // A length below the buffer size means the value fitted; otherwise the variable changed
    // between the two calls and an empty string is returned.
    return QString::fromWCharArray(buffer.data(), int(length < needed ? length : 0));
}

// Changes this process's environment, which processes started later by startCommand inherit.
void setVariable(const char *name, const QString &value)
{
    ::SetEnvironmentVariableW(QString::fromLatin1(name).toStdWString().c_str(), value.toStdWString().c_str());
}

void unsetVariable(const char *name)
{
    ::SetEnvironmentVariableW(QString::fromLatin1(name).toStdWString().c_str(), nullptr);
}

HANDLE startCommand(const QString &commandLine, const QString &currentDirectory)
{
    // CreateProcessW may write to the command line, so it gets a writable copy rather than a
    // constant string.
    std::wstring line = wide(commandLine);
    std::wstring directory = wide(QDir::toNativeSeparators(currentDirectory));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // An empty current directory lets the child inherit this process's directory.
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                          currentDirectory.isEmpty() ? nullptr : directory.c_str(), &startup, &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    // The thread handle is closed at once; the caller owns the process handle and must close it.
    return process.hProcess;
}

long runCommand(const QString &commandLine, int timeoutMs)
{
    HANDLE process = startCommand(commandLine);
    if (!process)
        return -1000;
    // -1000 stands for both a failed start and a timeout; on timeout the process is killed.
    long result = -1000;
    if (::WaitForSingleObject(process, DWORD(timeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(process, &code);
        // Reading the exit code as a signed 32-bit value makes codes such as 0xC0000005 come back
        // negative.
        result = long(int32_t(code));
    } else {
        ::TerminateProcess(process, 1);
    }
    ::CloseHandle(process);
    return result;
}

const QString UninstallKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qe");
const QString ProtocolKey = QStringLiteral("Software\\Classes\\qe");

// EXPECT checks rather than ASSERT, so every mismatching value is reported in one run.
void expectFullRegistration(const QString &program, const QString &displayVersion)
{
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("DisplayIcon")), program);
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("DisplayName")), QStringLiteral("Zindle"));
    EXPECT_EQ(registryDword(UninstallKey, QStringLiteral("NoModify")), 1);
    EXPECT_EQ(registryDword(UninstallKey, QStringLiteral("NoRepair")), 1);
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("Publisher")), QStringLiteral("Quobo Inc."));
    EXPECT_FALSE(registryString(UninstallKey, QStringLiteral("URLInfoAbout")).isEmpty());
    // The expected uninstall command has two spaces between the quoted program and its argument,
    // and the comparison is exact.
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("UninstallString")),
              QLatin1Char('"') + program + QStringLiteral("\"  uninstall"));
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("DisplayVersion")), displayVersion);
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("Distributor")), QStringLiteral("zururiru"));
    EXPECT_EQ(registryDword(ProtocolKey, QStringLiteral("EditFlags")), 2);
    EXPECT_EQ(registryString(ProtocolKey, QStringLiteral("URL Protocol")), QString());
    EXPECT_EQ(registryString(ProtocolKey + QStringLiteral("\\shell"), QString()), QStringLiteral("open"));
    EXPECT_EQ(registryString(ProtocolKey + QStringLiteral("\\shell\\open\\command"), QString()),
              QLatin1Char('"') + program + QStringLiteral("\"  %1"));
}

} // namespace ops
