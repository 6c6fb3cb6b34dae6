// Starting processes on Win32: CreateProcessW for plain starts, ShellExecuteExW "runas" for the
// elevated one, and a temporary copy of the executable held by an inherited delete-on-close handle
// for the self-replacing jobs; the system's own splitting of command lines (CommandLineToArgvW).
// The command-line text itself is built, and its tail and separator found, in command_line.cpp.
#include "platform/process.h"

#include "platform/handles.h"
#include "platform/locations.h"

#include <windows.h>

#include <shellapi.h>

#include <QDir>

#include <vector>

namespace Zindle {

namespace {

std::vector<wchar_t> writableCopy(const QString &text)
{
    std::vector<wchar_t> buffer(size_t(text.size()) + 1, L'\0');
    text.toWCharArray(buffer.data());
    return buffer;
}

} // namespace

QStringList splitCommandLine(const QString &commandLine)
{
    QStringList result;
    int count = 0;
    const std::vector<wchar_t> line = writableCopy(commandLine);
    LPWSTR *argv = ::CommandLineToArgvW(line.data(), &count);
    if (!argv)
        return result;
    for (int i = 0; i < count; ++i)
        result.append(QString::fromWCharArray(argv[i]));
    ::LocalFree(argv);
    return result;
}

QStringList processArguments()
{
    return splitCommandLine(QString::fromWCharArray(::GetCommandLineW()));
}

namespace {

// Starts a command line with handle inheritance, in `directory` (null: the current one).
bool startProcessIn(const QString &commandLine, const wchar_t *directory)
{
    std::vector<wchar_t> line = writableCopy(commandLine);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, directory, &startup,
                          &info))
        return false;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    return true;
}

} // namespace

bool startProcess(const QString &commandLine)
{
    return startProcessIn(commandLine, nullptr);
}

int runElevatedAndWait(const QString &program, const QStringList &arguments)
{
    const std::wstring file = QDir::toNativeSeparators(program).toStdWString();
    const std::wstring parameters = buildCommandLine(QString(), arguments).toStdWString();
    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof execute;
    // No shell error box for a program that cannot be started: the caller reports -1 itself.
    // The consent prompt is not affected.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"runas";
    execute.lpFile = file.c_str();
    execute.lpParameters = parameters.c_str();
    execute.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&execute) || !execute.hProcess)
        return -1;
    UniqueHandle process(execute.hProcess);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code))
        return -1;
    return int(code);
}

bool runFromTempCopy(const QStringList &arguments)
{
    const QString parameters = buildCommandLine(QString(), arguments);
    const QFileInfo self = executableInfo();

    wchar_t folder[MAX_PATH] = {};
    const DWORD folderLength = ::GetTempPathW(MAX_PATH, folder);
    if (folderLength == 0 || folderLength >= MAX_PATH)
        return false;
    wchar_t copy[MAX_PATH] = {};
    const std::wstring prefix = self.baseName().toStdWString();
    if (::GetTempFileNameW(folder, prefix.c_str(), 0, copy) == 0)
        return false;
    const std::wstring source = QDir::toNativeSeparators(self.absoluteFilePath()).toStdWString();
    if (!::CopyFileW(source.c_str(), copy, FALSE)) {
        ::DeleteFileW(copy);
        return false;
    }
    // The copy of a launcher marked read-only is read-only too, and a read-only file cannot be
    // opened for deletion on close: the temporary copy is this program's own file.
    ::SetFileAttributesW(copy, FILE_ATTRIBUTE_NORMAL);

    // The copy's only owner: inherited by the started process and deliberately never closed here,
    // so the system deletes the file once the last of the two processes has ended.
    SECURITY_ATTRIBUTES inheritable = {};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    UniqueHandle deleteOnClose(::CreateFileW(copy, 0, FILE_SHARE_READ, &inheritable, OPEN_EXISTING,
                                             FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!deleteOnClose) {
        ::DeleteFileW(copy);
        return false;
    }
    // The copy runs in the temporary folder: a process's current directory cannot be removed,
    // and the copy's job may be to remove the folder this process was started in.
    const bool started = startProcessIn(QLatin1Char('"') + QString::fromWCharArray(copy) + QLatin1Char('"') +
                                            QLatin1Char(' ') + parameters,
                                        folder);
    if (started)
        deleteOnClose.release();
    // When the start failed, closing the handle here deletes the unused copy at once.
    return started;
}

int runAfterSeparator(const QString &commandTail)
{
    const int end = separatorEnd(commandTail);
    if (end < 0)
        return -1;
    return startProcess(commandTail.mid(end)) ? 1 : 0;
}

} // namespace Zindle
