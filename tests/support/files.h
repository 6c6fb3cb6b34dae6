// Files and folders for tests: where the test programs are built, fresh scratch folders whose
// paths hold blanks and Chinese characters, small whole-file reads and writes, the tree below a
// folder, folder links made on the host, and polling until a condition holds.
#pragma once

#include "platform/handles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <windows.h>

namespace Zindle {

namespace support {

// The folder of the running test program, where Zindle.exe, the helper programs and the fixture
// modules are built too.
QString binDirectory();
// The full path of a file built beside the test program.
QString builtFile(const QString &name);

// A new, empty folder <temp>/安装 测试/<label> <eight hex digits>; the path is clean ("/"
// separators). The folder may be missing when the temporary folder cannot be written.
QString freshFolder(const QString &label);

// Writes the whole file (making its folder first); false when it could not be written.
bool writeFile(const QString &path, const QByteArray &content);
// The whole file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Reads a file another process holds open for deletion on close: such a file opens only for a
// reader that shares delete access too, which QFile does not ask for. Empty on failure.
QByteArray readFileSharingDelete(const QString &path);
// Copies a file over whatever stands at the target (making its folder first); false on failure.
bool copyFile(const QString &source, const QString &target);
// Opens the file for reading while sharing reading only, as a virus scanner would: nobody can
// write, move or delete it while the handle lives. An empty handle on failure.
UniqueHandle holdFileOpen(const QString &path);

// Every file and folder below a directory, relative, with "/" separators, sorted; links are
// listed but not entered.
QStringList treeOf(const QString &directory);

// The host's own path of a path (Wine's drive letters resolved), or an empty text when the
// program does not run under Wine.
QString hostPathOf(const QString &path);

// Makes linkPath a symbolic link to the folder targetPath with the host's own ln (the tests run
// under Wine, which shows a link to a folder as a reparse point, as Windows shows a junction).
// True when a reparse point stands at linkPath afterwards.
bool makeFolderLink(const QString &linkPath, const QString &targetPath);

// Polls every 20 ms until the condition holds or the time runs out; the condition's last value.
template <typename Condition> bool waitFor(Condition condition, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > timeoutMs)
            return condition();
        ::Sleep(20);
    }
    return true;
}
// Waits until the file exists and opens for reading (helpers write their reports to a temporary
// name and rename it); false when it did not appear in time.
bool waitForFile(const QString &path, DWORD timeoutMs = 120000);
// Waits until the file is gone; false when it is still there after the time.
bool waitForAbsence(const QString &path, DWORD timeoutMs = 30000);

} // namespace support

} // namespace Zindle
