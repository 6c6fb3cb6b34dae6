// The table of texts and exit codes, the wording of progress reports, and the download's speed
// and time-left texts.
#include "app/report_texts.h"

namespace Zindle {

// Finds the unit by raising a limit in powers of 1024 until the speed no longer exceeds it, then
// divides by the previous power; 1536 exceeds 1024, so the row becomes 1, the limit 1048576 and
// the divisor 1024, giving "1.50 KB/s", while exactly 1024 stays "1024.00 B/s".
QString formatSpeed(double bytesPerSecond)
{
    static const char *const units[] = {"B/s", "KB/s", "MB/s", "GB/s", "TB/s", "PB/s"};
    const int rows = int(sizeof units / sizeof units[0]);
    double limit = 1024.0;
    int row = 0;
    // The negated comparison also moves a NaN speed up a row each pass, so it ends on the last
    // unit; a negative speed stays in B/s, and anything past the PB/s limit stays in PB/s with a
    // number above 1024.
    while (row < rows - 1 && !(bytesPerSecond <= limit)) {
        ++row;
        limit *= 1024.0;
    }
    // The limit here is always 1024 raised to row + 1, so the divisor is 1024 raised to row.
    const double divisor = limit / 1024.0;
    return QStringLiteral("%1 %2").arg(QString::number(bytesPerSecond / divisor, 'f', 2),
                                       QLatin1String(units[row]));
}

QString formatRemainingTime(qint64 seconds)
{
    // The unsigned cast turns any negative count into a huge number, so one comparison sends both
    // negatives and values above 99:59:59 (99*3600 + 59*60 + 59 = 359999) to "INF".
    if (quint64(seconds) > 359999u)
        return QStringLiteral("INF");
    const QLatin1Char zero('0');
    // Each field is padded to two digits with zeros; 3725 seconds gives 1, 62 % 60 = 2 and 5,
    // which is "01:02:05", and the hour field never needs a third digit below the limit.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, zero)
        .arg((seconds / 60) % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

// A RecordedOnly row carries Succeeded because its failure only reaches the trail and does not end
// the run; StatusLine rows carry FailedWithoutReport, the code that the flow's failure then ends
// with.
const FailureEntry FailureTable[] = {
    {Failure::GuardHeld, SetupExitCode::Failed, FailureReach::EndsRun, u""},
    {Failure::WindowNotCreated, SetupExitCode::Failed, FailureReach::EndsRun, u""},
    {Failure::WorkerNotStarted, SetupExitCode::Failed, FailureReach::EndsRun, u"无法启动，请稍后重试。"},
    {Failure::NoNetwork, SetupExitCode::Failed, FailureReach::EndsRun, u"无可用网络，请检查网络设置。"},
    {Failure::AlreadyInstalled, SetupExitCode::AlreadyInstalled, FailureReach::EndsRun, u""},
    {Failure::InstallFolderNotFull, SetupExitCode::RootNotCreated, FailureReach::EndsRun,
     u"创建安装目录失败"},
    {Failure::ShortcutNotCreated, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine,
     u"创建桌面快捷方式失败"},
    {Failure::RootNotCreated, SetupExitCode::RootNotCreated, FailureReach::EndsRun, u"创建安装目录失败"},
    {Failure::VersionFileNotOpened, SetupExitCode::Unreadable, FailureReach::EndsRun, u"打开版本文件失败"},
    {Failure::VersionListNotFetched, SetupExitCode::Failed, FailureReach::EndsRun, u"检查版本失败"},
    {Failure::VersionListMalformed, SetupExitCode::Failed, FailureReach::EndsRun, u"检查版本失败"},
    {Failure::VersionListNotStored, SetupExitCode::Unreadable, FailureReach::EndsRun, u"打开版本文件失败"},
    {Failure::VersionListEmpty, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine,
     u"检查版本失败"},
    {Failure::ManifestNotFetched, SetupExitCode::Failed, FailureReach::EndsRun, u"下载清单错误"},
    {Failure::ManifestRejected, SetupExitCode::Unreadable, FailureReach::EndsRun, u"清单解释错误"},
    {Failure::PackageSizeUnknown, SetupExitCode::Failed, FailureReach::EndsRun, u"%1 下载错误"},
    {Failure::PackageNotDownloaded, SetupExitCode::Failed, FailureReach::EndsRun, u"%1 下载错误"},
    {Failure::PackageDoesNotFit, SetupExitCode::Failed, FailureReach::EndsRun, u"%1 下载错误"},
    {Failure::VersionFolderUnusable, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine,
     u"%1 安装失败"},
    {Failure::VersionNotPrepared, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine,
     u"%1 安装失败"},
    {Failure::PackageNotExtracted, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine,
     u"%1 安装失败"},
    {Failure::VolumeTooSmall, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine, u"%1 安装失败"},
    {Failure::LauncherNotPlaced, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine,
     u"%1 安装失败"},
    {Failure::ManifestNotStored, SetupExitCode::FailedWithoutReport, FailureReach::StatusLine,
     u"%1 安装失败"},
    {Failure::RegistrationNotWritten, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    {Failure::ReplaceFailed, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    // The signed channel's causes: the trail records them, the user sees the failed step's own
    // report that follows ("检查版本失败", "下载清单错误", "%1 下载错误").
    {Failure::SignatureMissing, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    {Failure::SignatureUnreadable, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    {Failure::SignatureKeyUnknown, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    {Failure::SignatureInvalid, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    {Failure::SignatureOlder, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    {Failure::PackageSizeMismatch, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
    {Failure::PackageSha256Mismatch, SetupExitCode::Succeeded, FailureReach::RecordedOnly, u""},
};
// Divides by the size of one row, so this is a count of rows, not bytes.
const size_t FailureTableSize = sizeof FailureTable / sizeof FailureTable[0];

// A linear scan in table order; if a code appeared twice the first row would win, and a code with
// no row, such as None, gets nullptr.
const FailureEntry *failureEntry(Failure code)
{
    for (const FailureEntry &entry : FailureTable) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

namespace {

// Returns the empty string for None and for any message value the switch does not list, so callers
// get an empty status line rather than a failure.
QString progressText(const Report &report)
{
    switch (report.message) {
    case ReportMessage::CheckingNetwork:
        return QStringLiteral(u"正在检查网络");
    case ReportMessage::CheckingEnvironment:
        return QStringLiteral(u"检查环境");
    case ReportMessage::CheckingVersions:
        return QStringLiteral(u"检查版本");
    case ReportMessage::FetchingManifest:
        return QStringLiteral(u"开始下载清单");
    case ReportMessage::StartingDownload:
        return QStringLiteral(u"开始下载");
    // The speed and time-left parts come from formatSpeed and formatRemainingTime, so a stalled or
    // unknown estimate shows "INF".
    case ReportMessage::Downloading:
        return QStringLiteral(u"正在下载 %1...%2  %3")
            .arg(report.subject, formatSpeed(report.bytesPerSecond), formatRemainingTime(report.secondsLeft));
    case ReportMessage::InstallingPackage:
        return QStringLiteral(u"开始安装 %1").arg(report.subject);
    case ReportMessage::FinishingInstall:
        return QStringLiteral(u"安装即将完成");
    case ReportMessage::Uninstalling:
        return QStringLiteral(u"正在卸载");
    case ReportMessage::None:
        break;
    }
    return QString();
}

} // namespace

// A failure with no table row also yields an empty string, as do rows whose text is empty, so
// nothing is shown for them.
QString reportText(const Report &report)
{
    if (!report.isFailure())
        return progressText(report);
    const FailureEntry *entry = failureEntry(report.failure.code);
    if (!entry)
        return QString();
    const QString text = QString::fromUtf16(entry->text);
    // The subject is substituted only when the text has "%1"; texts without a placeholder are
    // returned as they stand instead of going through arg.
    return text.contains(QLatin1String("%1")) ? text.arg(report.subject) : text;
}

} // namespace Zindle
