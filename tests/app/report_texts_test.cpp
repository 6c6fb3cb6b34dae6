// The one table between the core's reports and what users see: every failure has one entry, each
// report reads exactly as the window has always shown it, each failure ends the run with the exit
// code users know, and the README's table "Exit codes" says the same.
#include "app/report_texts.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>

using namespace Zindle;

namespace {

// Builds a progress report with the stage and fraction held fixed (Download, 0.5), so the text the
// tests expect can depend only on the message and the subject.
Report progress(ReportMessage message, const QString &subject = QString())
{
    return progressReport(ReportStage::Download, message, 0.5f, subject);
}

// Same as progress, but the report carries the table entry that failureAt gives for the code,
// again at Download and 0.5.
Report failure(Failure code, const QString &subject = QString())
{
    return failureReport(ReportStage::Download, failureAt(code), 0.5f, subject);
}

TEST(ReportTexts, EveryFailureHasOneEntryAndEveryEntryANamedFailure)
{
    // Holds the codes met so far as plain integers, so a second entry for the same code is caught
    // before its own insert.
    QSet<int32_t> seen;
    for (size_t i = 0; i < FailureTableSize; ++i) {
        // Walks the table in index order up to FailureTableSize, the count the table header gives
        // with it.
        const FailureEntry &entry = FailureTable[i];
        EXPECT_FALSE(seen.contains(int32_t(entry.code))) << "two entries for " << failureName(entry.code);
        seen.insert(int32_t(entry.code));
        // A table entry whose code has no name would print as "Unknown" in every message that
        // names it.
        EXPECT_STRNE(failureName(entry.code), "Unknown") << int32_t(entry.code);
        // The lookup must return the address of the table's own element, not of a copy, so that
        // pointer equality with &entry holds.
        EXPECT_EQ(failureEntry(entry.code), &entry);
    }
    // Every number that has a name has an entry (None aside); numbers are never reused, so a
    // scan of the first few hundred finds them all.
    for (int32_t number = 1; number < 1000; ++number) {
        // Any integer is cast to a Failure, named or not; failureName answers "Unknown" for a
        // number that has no name.
        const Failure code = Failure(number);
        // Compared as std::string because failureName returns a C string, and pointer comparison
        // would not compare the text.
        if (std::string(failureName(code)) != "Unknown") {
            EXPECT_TRUE(seen.contains(number)) << failureName(code) << " has no entry";
        }
    }
    // None and an unnamed number such as 999 both have no entry, so the lookup answers nullptr for
    // them.
    EXPECT_EQ(failureEntry(Failure::None), nullptr);
    EXPECT_EQ(failureEntry(Failure(999)), nullptr);
}

TEST(ReportTexts, EachReportReadsAsTheWindowShowsIt)
{
    // Subjects with blanks, Chinese and "%1" show that the subject goes into the text as it is and
    // is never taken as a format argument: "数据 包%1" stays "数据 包%1" in "开始安装 数据 包%1". Some
    // messages, such as FetchingManifest, leave their subject out. AlreadyInstalled shows an empty
    // text.
    const struct
    {
        Report report;
        const char16_t *text;
    } cases[] = {
        {progress(ReportMessage::CheckingNetwork), u"正在检查网络"},
        {progress(ReportMessage::CheckingEnvironment), u"检查环境"},
        {progress(ReportMessage::CheckingVersions), u"检查版本"},
        {progress(ReportMessage::FetchingManifest, QStringLiteral("1.0.1")), u"开始下载清单"},
        {progress(ReportMessage::StartingDownload, QStringLiteral("main")), u"开始下载"},
        {progress(ReportMessage::InstallingPackage, QStringLiteral("数据 包%1")), u"开始安装 数据 包%1"},
        {progress(ReportMessage::FinishingInstall), u"安装即将完成"},
        {progress(ReportMessage::Uninstalling), u"正在卸载"},
        {failure(Failure::WorkerNotStarted), u"无法启动，请稍后重试。"},
        {failure(Failure::NoNetwork), u"无可用网络，请检查网络设置。"},
        {failure(Failure::AlreadyInstalled), u""},
        {failure(Failure::InstallFolderNotFull), u"创建安装目录失败"},
        {failure(Failure::ShortcutNotCreated), u"创建桌面快捷方式失败"},
        {failure(Failure::RootNotCreated), u"创建安装目录失败"},
        {failure(Failure::VersionFileNotOpened), u"打开版本文件失败"},
        {failure(Failure::VersionListNotFetched), u"检查版本失败"},
        {failure(Failure::VersionListMalformed), u"检查版本失败"},
        {failure(Failure::VersionListNotStored), u"打开版本文件失败"},
        {failure(Failure::VersionListEmpty), u"检查版本失败"},
        {failure(Failure::ManifestNotFetched, QStringLiteral("1.0.1")), u"下载清单错误"},
        {failure(Failure::ManifestRejected, QStringLiteral("1.0.1")), u"清单解释错误"},
        {failure(Failure::PackageSizeUnknown, QStringLiteral("数据 包%1")), u"数据 包%1 下载错误"},
        {failure(Failure::PackageNotDownloaded, QStringLiteral("main")), u"main 下载错误"},
        {failure(Failure::PackageDoesNotFit, QStringLiteral("main")), u"main 下载错误"},
        {failure(Failure::VersionFolderUnusable, QStringLiteral("1.0.1")), u"1.0.1 安装失败"},
        {failure(Failure::VersionNotPrepared, QStringLiteral("1.0.1")), u"1.0.1 安装失败"},
        {failure(Failure::PackageNotExtracted, QStringLiteral("runtime")), u"runtime 安装失败"},
        {failure(Failure::VolumeTooSmall, QStringLiteral("runtime")), u"runtime 安装失败"},
        {failure(Failure::LauncherNotPlaced, QStringLiteral("1.0.1")), u"1.0.1 安装失败"},
        {failure(Failure::ManifestNotStored, QStringLiteral("1.0.1")), u"1.0.1 安装失败"},
    };
    // On a mismatch the output names the failure and gives the message as a number, which tells
    // the progress cases from the failure cases.
    for (const auto &c : cases)
        EXPECT_EQ(reportText(c.report), QString::fromUtf16(c.text))
            << failureName(c.report.failure.code) << " / message " << int32_t(c.report.message);

    // The download's progress line: the package, the speed, two blanks, the time left.
    Report downloading = progress(ReportMessage::Downloading, QStringLiteral("数据 包%1"));
    // 1536 bytes a second is 1536 / 1024 = 1.5, shown as "1.50 KB/s".
    downloading.bytesPerSecond = 1536.0;
    // 3725 seconds is 1 h, 2 min and 5 s, shown as "01:02:05" after two blanks.
    downloading.secondsLeft = 3725;
    EXPECT_EQ(reportText(downloading), QStringLiteral(u"正在下载 数据 包%1...1.50 KB/s  01:02:05"));
    // An unknown time left (negative) shows "INF" in place of the clock.
    downloading.secondsLeft = -1;
    EXPECT_EQ(reportText(downloading), QStringLiteral(u"正在下载 数据 包%1...1.50 KB/s  INF"));
}

TEST(ReportTexts, EachFailureEndsTheRunWithItsExitCode)
{
    // Each row gives a failure's exit code and its reach: whether it ends the run, becomes the
    // status line, or is only recorded.
    const struct
    {
        Failure code;
        SetupExitCode exitCode;
        FailureReach reach;
    } cases[] = {
        // Every cause of -1 has a code of its own.
        {Failure::GuardHeld, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::WindowNotCreated, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::WorkerNotStarted, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::NoNetwork, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::VersionListNotFetched, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::VersionListMalformed, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::ManifestNotFetched, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::PackageSizeUnknown, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::PackageNotDownloaded, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::PackageDoesNotFit, SetupExitCode::Failed, FailureReach::EndsRun},
        {Failure::ManifestRejected, SetupExitCode::Unreadable, FailureReach::EndsRun},
        {Failure::VersionFileNotOpened, SetupExitCode::Unreadable, FailureReach::EndsRun},
        {Failure::VersionListNotStored, SetupExitCode::Unreadable, FailureReach::EndsRun},
        {Failure::RootNotCreated, SetupExitCode::RootNotCreated, FailureReach::EndsRun},
        {Failure::InstallFolderNotFull, SetupExitCode::RootNotCreated, FailureReach::EndsRun},
        {Failure::AlreadyInstalled, SetupExitCode::AlreadyInstalled, FailureReach::EndsRun},
        // A failed version or package becomes the status line; the run then ends with -102.
        {Failure::PackageNotExtracted, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine},
        {Failure::VolumeTooSmall, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine},
        {Failure::LauncherNotPlaced, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine},
        {Failure::VersionListEmpty, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine},
        {Failure::ShortcutNotCreated, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine},
        // A registry store that refused its values does not change the run.
        {Failure::RegistrationNotWritten, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
        // The signed channel's causes go to the trail only: the failed step's own report, with
        // its text and code, follows each of them, so a refusal reads like a failed transfer.
        {Failure::SignatureMissing, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
        {Failure::SignatureUnreadable, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
        {Failure::SignatureKeyUnknown, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
        {Failure::SignatureInvalid, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
        {Failure::SignatureOlder, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
        {Failure::PackageSizeMismatch, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
        {Failure::PackageSha256Mismatch, SetupExitCode::Succeeded, FailureReach::RecordedOnly},
    };
    for (const auto &c : cases) {
        const FailureEntry *entry = failureEntry(c.code);
        ASSERT_NE(entry, nullptr) << failureName(c.code);
        // Both sides are cast to int32_t, so gtest prints the two codes as numbers when they
        // differ.
        EXPECT_EQ(int32_t(entry->exitCode), int32_t(c.exitCode)) << failureName(c.code);
        EXPECT_EQ(int(entry->reach), int(c.reach)) << failureName(c.code);
    }
}

// The rows of the README's table "Exit codes": the code cell (with the minus sign as ASCII) and
// the meaning.
QList<QPair<QString, QString>> readmeExitCodeRows()
{
    // ZINDLE_README_PATH is a string macro supplied by the build; if the file is missing, no rows
    // come back and the test's size check fails.
    QFile file(QStringLiteral(ZINDLE_README_PATH));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    // The heading must follow a newline, so a heading on the file's very first line is not found.
    const int start = text.indexOf(QStringLiteral("\n## Exit codes\n"));
    if (start < 0)
        return {};
    // The section ends at the next level-two heading, or at the end of the text when there is none
    // (mid with -1).
    const int end = text.indexOf(QStringLiteral("\n## "), start + 1);
    QList<QPair<QString, QString>> rows;
    const QStringList lines = text.mid(start, end < 0 ? -1 : end - start).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Only table body rows are kept: the header row, the separator and all lines outside the
        // table are skipped.
        if (!line.startsWith(QLatin1String("| ")) || line.startsWith(QLatin1String("| Code")) ||
            line.startsWith(QLatin1String("|---")))
            continue;
        // The row splits at its first " | ". For "| −1 | Failed … |" the code cell is "−1", and
        // the meaning is everything after it, any trailing bar included.
        const int split = line.indexOf(QLatin1String(" | "));
        QString code = line.mid(2, split - 2).trimmed();
        // The README writes the minus sign as U+2212. Swapping it for an ASCII hyphen lets the
        // number pattern match and toInt parse "-1".
        code.replace(QChar(0x2212), QLatin1Char('-'));
        rows.append({code, line.mid(split + 3)});
    }
    return rows;
}

TEST(ReportTexts, TheReadmeListsTheSameExitCodesAndTexts)
{
    const QList<QPair<QString, QString>> rows = readmeExitCodeRows();
    // The seven setup codes each need a row, so fewer than eight rows means the table was not read
    // at all.
    ASSERT_GE(rows.size(), 8) << "the README's table \"Exit codes\" was not found at " ZINDLE_README_PATH;

    // The setup run's codes: every README row of one number is one of them, and each has its row.
    const QSet<int32_t> setupCodes = {0, -1, -2, -3, -100, -101, -102};
    QHash<int32_t, QString> meaning;
    // Only whole signed integers count as setup codes. Rows such as the client's code are skipped
    // by this check.
    const QRegularExpression number(QStringLiteral("^-?\\d+$"));
    for (const auto &row : rows) {
        if (!number.match(row.first).hasMatch())
            continue; // the client's code, the "replace" row
        const int32_t code = row.first.toInt();
        EXPECT_TRUE(setupCodes.contains(code))
            << "the README lists " << code << ", which no setup run ends with";
        // Checked before the insert, so a second row for the same number is reported and the later
        // meaning replaces the earlier one.
        EXPECT_FALSE(meaning.contains(code)) << "two README rows for " << code;
        meaning.insert(code, row.second);
    }
    for (const int32_t code : setupCodes)
        EXPECT_TRUE(meaning.contains(code)) << "the README has no row for " << code;
    // Every SetupExitCode listed here must be one of the codes above, so an enumerator whose value
    // is not in setupCodes fails the test.
    for (const SetupExitCode code :
         {SetupExitCode::Succeeded, SetupExitCode::Failed, SetupExitCode::Unreadable,
          SetupExitCode::RootNotCreated, SetupExitCode::AlreadyInstalled, SetupExitCode::ClosedByUser,
          SetupExitCode::FailedWithoutReport})
        EXPECT_TRUE(setupCodes.contains(int32_t(code))) << int32_t(code);

    // Every text a failure shows is quoted in the row of the code it ends the run with.
    for (size_t i = 0; i < FailureTableSize; ++i) {
        const FailureEntry &entry = FailureTable[i];
        // Recorded-only failures leave the run at Succeeded, so their text is not expected in any
        // exit-code row.
        if (entry.reach == FailureReach::RecordedOnly)
            continue;
        EXPECT_TRUE(setupCodes.contains(int32_t(entry.exitCode))) << failureName(entry.code);
        const QString text = QString::fromUtf16(entry.text);
        // An empty text, such as AlreadyInstalled's, has nothing to quote.
        if (text.isEmpty())
            continue;
        // The text must appear in double quotes in the meaning cell. For example, NoNetwork's
        // "无可用网络，请检查网络设置。" must be quoted in the row for its exit code.
        const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
        EXPECT_TRUE(meaning.value(int32_t(entry.exitCode)).contains(quoted))
            << failureName(entry.code) << ": the README's row for " << int32_t(entry.exitCode)
            << " does not quote " << quoted.toStdString();
    }
}

TEST(FormatSpeed, UnitsAndTwoDecimals)
{
    // Each unit is 1024 of the one below it.
    const double k = 1024.0;
    const struct
    {
        // 1024 itself stays "1024.00 B/s" and 1025 becomes "1.00 KB/s", so the unit steps up only
        // when the speed is above 1024. 1023.996 rounds up to "1024.00". PB is the largest unit:
        // 1024^7 shows as "1048576.00 PB/s".
        double speed;
        const char *text;
    } cases[] = {
        {0, "0.00 B/s"},
        {1, "1.00 B/s"},
        {1023.996, "1024.00 B/s"},
        {1024, "1024.00 B/s"},
        {1025, "1.00 KB/s"},
        {1536, "1.50 KB/s"},
        {k * k, "1024.00 KB/s"},
        {k * k + 1, "1.00 MB/s"},
        {2.25 * k * k, "2.25 MB/s"},
        {1.5 * k * k * k, "1.50 GB/s"},
        {3 * k * k * k * k, "3.00 TB/s"},
        {k * k * k * k * k * k, "1024.00 PB/s"},
        {k * k * k * k * k * k * k, "1048576.00 PB/s"},
    };
    // The QString is turned into a std::string so gtest can print both sides on a mismatch.
    for (const auto &c : cases)
        EXPECT_EQ(formatSpeed(c.speed).toStdString(), c.text) << c.speed;
}

TEST(FormatRemainingTime, ClockTextOrInf)
{
    const struct
    {
        // Hours use two digits. 359999 seconds is 99:59:59, the last time a clock can show; 360000
        // (100 hours) and any negative value, the extremes of qint64 included, show "INF".
        qint64 seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3725, "01:02:05"},
        {36000, "10:00:00"},
        {359999, "99:59:59"},
        {360000, "INF"},
        {-1, "INF"},
        {std::numeric_limits<qint64>::min(), "INF"},
        {std::numeric_limits<qint64>::max(), "INF"},
    };
    // The seconds are printed with each mismatch, so a failure names the case that broke.
    for (const auto &c : cases)
        EXPECT_EQ(formatRemainingTime(c.seconds).toStdString(), c.text) << c.seconds;
}

} // namespace
