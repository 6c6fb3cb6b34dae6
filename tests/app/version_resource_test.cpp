// The version resource of the built Zindle.exe, read the way Windows reads it (the file's
// properties, the Uninstall entry's neighbours): file and product version from the build's one
// version number, the description and the maker's name as the Uninstall entry shows them.
#include "build_settings.h"
#include "support/files.h"

#include <QDir>
#include <QString>

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Zindle;

namespace {

// The whole version resource of a file; empty when it has none.
std::vector<char> versionResource(const QString &path)
{
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<char> block(size);
    if (size == 0 || !::GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        block.clear();
    return block;
}

// A string of the resource's first language block; a null string when there is none.
QString stringValue(std::vector<char> &block, const wchar_t *name)
{
    struct Translation
    {
        WORD language;
        WORD codePage;
    } *translation = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                          reinterpret_cast<void **>(&translation), &length) ||
        length < sizeof(Translation))
        return QString();
    const QString query = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                              .arg(translation->language, 4, 16, QLatin1Char('0'))
                              .arg(translation->codePage, 4, 16, QLatin1Char('0'))
                              .arg(QString::fromWCharArray(name));
    wchar_t *value = nullptr;
    if (!::VerQueryValueW(block.data(), query.toStdWString().c_str(), reinterpret_cast<void **>(&value),
                          &length) ||
        value == nullptr)
        return QString();
    return QString::fromWCharArray(value);
}

class VersionResourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        block = versionResource(support::builtFile(QStringLiteral("Zindle.exe")));
        ASSERT_FALSE(block.empty()) << "Zindle.exe has no version resource";
    }
    std::vector<char> block;
};

TEST_F(VersionResourceTest, NumbersComeFromTheBuildsVersion)
{
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = MAKELONG(ZINDLE_VERSION_MINOR, ZINDLE_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, ZINDLE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u)
        << "a release is no debug or pre-release build";
    // The numbers and the text are one version.
    EXPECT_EQ(QStringLiteral("%1.%2.%3")
                  .arg(HIWORD(fixed->dwFileVersionMS))
                  .arg(LOWORD(fixed->dwFileVersionMS))
                  .arg(HIWORD(fixed->dwFileVersionLS)),
              QStringLiteral(ZINDLE_VERSION_TEXT));
}

TEST_F(VersionResourceTest, TextsAreThoseTheUninstallEntryShows)
{
    // The version text is the one "DisplayVersion" gets when no client version is selected, and
    // the maker and the name are "Publisher" and "DisplayName" (tests/engine/registration_test.cpp).
    const struct
    {
        const wchar_t *name;
        const char *expected;
    } cases[] = {
        {L"CompanyName", "Quobo Inc."},      {L"FileDescription", "Zindle"}, {L"ProductName", "Zindle"},
        {L"FileVersion", "1.0.13"},          {L"ProductVersion", "1.0.13"},  {L"InternalName", "Zindle"},
        {L"OriginalFilename", "Zindle.exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stringValue(block, c.name), QString::fromUtf8(c.expected))
            << QString::fromWCharArray(c.name).toStdString();
    EXPECT_EQ(stringValue(block, L"ProductVersion"), QStringLiteral(ZINDLE_VERSION_TEXT));
}

} // namespace
