// Helpers for tests that start programs of the build and look at files: the folder of the test
// executable, a scratch root under a folder whose name has a blank and Chinese characters, process
// starts with CreateProcessW, waits, small file reads and writes, and named events.
#pragma once

#include "platform/handles.h"

#include <windows.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <climits>

namespace testing_support {

// The folder that holds the test executable, Zindle.exe and the helper programs.
inline QString binDirectory()
{
    wchar_t buffer[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)))).absolutePath();
}

inline QString binFile(const QString &name)
{
    return binDirectory() + QLatin1Char('/') + name;
}

// A fresh, empty folder <temp>/安装 测试/<name>-<process id>.
inline QString makeRoot(const QString &name)
{
    const QString root = QDir::tempPath() + QStringLiteral("/安装 测试/") + name + QLatin1Char('-') +
                         QString::number(::GetCurrentProcessId());
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    return root;
}

// Quotes an argument for a command line when it is empty or holds a blank; test arguments never
// contain double quotes, and a trailing backslash is doubled inside the quotes.
inline QString quoted(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t')))
        return argument;
    QString text = argument;
    int trailing = 0;
    while (trailing < text.size() && text.at(text.size() - 1 - trailing) == QLatin1Char('\\'))
        ++trailing;
    text += QString(trailing, QLatin1Char('\\'));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The command line made of the program and the raw argument texts, each quoted as needed.
inline QString commandLineOf(const QString &program, const QStringList &arguments)
{
    QString line = quoted(QDir::toNativeSeparators(program));
    for (const QString &argument : arguments)
        line += QLatin1Char(' ') + quoted(argument);
    return line;
}

// Starts a raw command line; an empty handle when the start failed.
inline UniqueHandle launchLine(const QString &commandLine, const QString &currentDirectory = QString())
{
    std::wstring line = commandLine.toStdWString();
    const std::wstring directory = QDir::toNativeSeparators(currentDirectory).toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                          currentDirectory.isEmpty() ? nullptr : directory.c_str(), &startup, &info))
        return UniqueHandle();
    const UniqueHandle thread(info.hThread);
    return UniqueHandle(info.hProcess);
}

inline UniqueHandle launch(const QString &program, const QStringList &arguments,
                           const QString &currentDirectory = QString())
{
    return launchLine(commandLineOf(program, arguments), currentDirectory);
}

// The exit code of the process, or INT_MIN when it did not end within the time.
inline int waitExit(HANDLE process, DWORD timeoutMs = 120000)
{
    if (!process || ::WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
        return INT_MIN;
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return int(code);
}

// Runs the program to its end and gives its exit code (INT_MIN: not started or timed out).
inline int run(const QString &program, const QStringList &arguments,
               const QString &currentDirectory = QString())
{
    const UniqueHandle process = launch(program, arguments, currentDirectory);
    return waitExit(process.get());
}

inline bool isRunning(HANDLE process)
{
    return process && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads a file another process holds open for deletion on close: such a file opens only for a
// reader that shares delete access too, which QFile does not ask for. Empty on failure.
inline QByteArray readFileSharingDelete(const QString &path)
{
    UniqueHandle file(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return QByteArray();
    QByteArray content;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, int(got));
    return content;
}

// Waits until the file exists (helpers write their reports to a temporary name and rename it).
inline bool waitForFile(const QString &path, DWORD timeoutMs = 120000)
{
    const DWORD start = ::GetTickCount();
    while (!QFileInfo::exists(path)) {
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(20);
    }
    return true;
}

// Waits until the file is gone.
inline bool waitForAbsence(const QString &path, DWORD timeoutMs = 30000)
{
    const DWORD start = ::GetTickCount();
    while (QFileInfo::exists(path)) {
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(20);
    }
    return true;
}

// A named manual-reset event, not signalled.
inline UniqueHandle makeEvent(const QString &name)
{
    return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, name.toStdWString().c_str()));
}

// A name unique to this test process for events and guards.
inline QString uniqueName(const QString &base)
{
    return base + QLatin1Char('-') + QString::number(::GetCurrentProcessId()) + QLatin1Char('-') +
           QString::number(::GetTickCount());
}

} // namespace testing_support
