// Building command lines and starting processes on Win32: CreateProcessW for plain starts,
// ShellExecuteExW "runas" for the elevated one, and a temporary copy of the executable held by an
// inherited delete-on-close handle for the self-replacing jobs.
#include "platform/process.h"

#include "platform/handles.h"
#include "platform/locations.h"

#include <windows.h>

#include <shellapi.h>

#include <QDir>
#include <QRegExp>

#include <vector>

namespace {

QString quoteArgument(const QString &escaped)
{
    // The closing quote goes before any trailing backslashes, so they stay plain characters.
    int end = escaped.size();
    while (end > 0 && escaped.at(end - 1) == QLatin1Char('\\'))
        --end;
    return QLatin1Char('"') + escaped.left(end) + QLatin1Char('"') + escaped.mid(end);
}

std::vector<wchar_t> writableCopy(const QString &text)
{
    std::vector<wchar_t> buffer(size_t(text.size()) + 1, L'\0');
    text.toWCharArray(buffer.data());
    return buffer;
}

} // namespace

QString buildCommandLine(const QString &program, const QStringList &arguments)
{
    QString result;
    if (!program.isEmpty()) {
        QString quoted = program;
        if (!quoted.startsWith(QLatin1Char('"')) && !quoted.endsWith(QLatin1Char('"')) &&
            quoted.contains(QLatin1Char(' ')))
            quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
        quoted.replace(QLatin1Char('/'), QLatin1Char('\\'));
        result = quoted + QLatin1Char(' ');
    }
    for (QString argument : arguments) {
        argument.replace(QRegExp(QStringLiteral("(\\\\*)\"")), QStringLiteral("\\1\\1\\\""));
        if (argument.isEmpty() || argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('\t')))
            argument = quoteArgument(argument);
        result += QLatin1Char(' ') + argument;
    }
    return result;
}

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

QString commandTailOf(const QString &commandLine)
{
    // The same walk as the runtime's start-up code for a GUI entry point.
    int i = 0;
    const int n = commandLine.size();
    if (i < n && commandLine.at(i) == QLatin1Char('"')) {
        ++i;
        while (i < n && commandLine.at(i) != QLatin1Char('"'))
            ++i;
        if (i < n)
            ++i;
    } else {
        while (i < n && commandLine.at(i).unicode() > ' ')
            ++i;
    }
    while (i < n && commandLine.at(i).unicode() <= ' ')
        ++i;
    return commandLine.mid(i);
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

int separatorEnd(const QString &commandTail)
{
    static const QString separator = QStringLiteral(" -- ");
    bool insideQuotes = false;
    int backslashes = 0;
    const int n = commandTail.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = commandTail.at(i);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (backslashes % 2 == 0) {
                if (insideQuotes && i + 1 < n && commandTail.at(i + 1) == QLatin1Char('"'))
                    ++i; // a doubled quote inside quotes is a literal quote
                else
                    insideQuotes = !insideQuotes;
            }
            backslashes = 0;
            continue;
        }
        backslashes = 0;
        if (!insideQuotes && c == QLatin1Char(' ') && commandTail.midRef(i, separator.size()) == separator)
            return i + separator.size();
    }
    return -1;
}

int runAfterSeparator(const QString &commandTail)
{
    const int end = separatorEnd(commandTail);
    if (end < 0)
        return -1;
    return startProcess(commandTail.mid(end)) ? 1 : 0;
}
