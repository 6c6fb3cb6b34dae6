// Loading system DLLs by name from the system folder only: a DLL that lies only beside the
// program is found by the ordinary search but never by loadSystemDll or the delay-load hook, and
// the hook fails closed instead of letting the C runtime's helper search for it on its own.
#include "app/system_dlls_win.h"
#include "platform/handles.h"
#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Zindle;

namespace {

const char BesideName[] = "zindle_beside_probe.dll";

class SystemDlls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t self[MAX_PATH];
        ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
        beside_ = QFileInfo(QString::fromWCharArray(self)).absolutePath() + "/" + BesideName;
        QFile::remove(beside_);
        ASSERT_TRUE(QFile::copy(QStringLiteral(PLANTED_DIR "/winmm.dll"), beside_));
    }
    void TearDown() override { QFile::remove(beside_); }

    QString beside_;
};

TEST_F(SystemDlls, ADllBesideTheProgramIsNotTaken)
{
    UniqueModule ordinary(::LoadLibraryA(BesideName));
    EXPECT_NE(ordinary.get(), nullptr) << "the ordinary search looks beside the program first";
    ordinary.reset();

    EXPECT_EQ(loadSystemDll(BesideName), nullptr);
}

// The hook's answer for a DLL missing from the system folder, seen by a handler that lets the
// raised failure continue: an answer of null would make the helper call LoadLibrary itself.
DWORD raisedCode = 0;
ULONG_PTR raisedArgument = 0;

LONG CALLBACK continueAfterDelayLoadFailure(EXCEPTION_POINTERS *exception)
{
    if (exception->ExceptionRecord->ExceptionCode != DelayLoadFailure)
        return EXCEPTION_CONTINUE_SEARCH;
    raisedCode = exception->ExceptionRecord->ExceptionCode;
    raisedArgument = exception->ExceptionRecord->NumberParameters == 1
                         ? exception->ExceptionRecord->ExceptionInformation[0]
                         : 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST_F(SystemDlls, TheHookFailsClosedForADllMissingFromTheSystemFolder)
{
    DelayLoadInfo info = {};
    info.cb = sizeof info;
    info.szDll = BesideName;
    PVOID handler = ::AddVectoredExceptionHandler(1, continueAfterDelayLoadFailure);
    ASSERT_NE(handler, nullptr);
    loadDelayedDllFromSystemFolder(dliNotePreLoadLibrary, &info);
    ::RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(raisedCode, DelayLoadFailure) << "the hook raised the helper's own failure";
    EXPECT_EQ(raisedArgument, reinterpret_cast<ULONG_PTR>(&info));
    EXPECT_EQ(info.dwLastError, DWORD(ERROR_MOD_NOT_FOUND));

    // The whole way through the C runtime's helper: a program whose delay-loaded DLL lies only
    // beside it (SetUp put it there) ends with the failure (3), without loading that DLL (0).
    EXPECT_EQ(support::runCommand(
                  QLatin1Char('"') +
                  QDir::toNativeSeparators(support::builtFile(QStringLiteral("delay_load_probe.exe"))) +
                  QLatin1Char('"')),
              3);
}

TEST_F(SystemDlls, SystemDllsComeFromTheSystemFolder)
{
    for (const char *name : {"winhttp.dll", "version.dll", "userenv.dll", "crypt32.dll"}) {
        SCOPED_TRACE(name);
        const HMODULE module = loadSystemDll(name);
        ASSERT_NE(module, nullptr);
        wchar_t path[MAX_PATH];
        ASSERT_GT(::GetModuleFileNameW(module, path, MAX_PATH), 0u);
        wchar_t system[MAX_PATH];
        ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
        EXPECT_TRUE(
            QString::fromWCharArray(path).startsWith(QString::fromWCharArray(system), Qt::CaseInsensitive))
            << QString::fromWCharArray(path).toStdString();
    }
    DelayLoadInfo info = {};
    info.cb = sizeof info;
    info.szDll = "winhttp.dll";
    EXPECT_NE(loadDelayedDllFromSystemFolder(dliNotePreLoadLibrary, &info), nullptr);
    EXPECT_EQ(loadDelayedDllFromSystemFolder(dliNotePreGetProcAddress, &info), nullptr)
        << "only loads are hooked";
    EXPECT_EQ(loadSystemDll(""), nullptr);
}

} // namespace
