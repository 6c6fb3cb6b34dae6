// Loading system DLLs by name from the system folder only: a DLL that lies only beside the
// program is found by the ordinary search but never by loadSystemDll or the delay-load hook.
#include "app/system_dlls_win.h"
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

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
    DelayLoadInfo info = {};
    info.cb = sizeof info;
    info.szDll = BesideName;
    EXPECT_EQ(loadDelayedDllFromSystemFolder(dliNotePreLoadLibrary, &info), nullptr);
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
