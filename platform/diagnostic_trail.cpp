// The diagnostic trail's lines: what each event writes, the format every line shares and how a
// trail's first line is recognised. Whether this process may keep a trail, and the appending
// itself, are the system's business (diagnostic_trail_win.cpp, diagnostic_trail_posix.cpp).
#include "platform/diagnostic_trail.h"

#include "platform/endpoints.h"

#include <QCoreApplication>
#include <QDateTime>

#ifdef _WIN32
#include <process.h>
// The number printed after "pid=": the C runtime's _getpid on Windows, POSIX getpid elsewhere.
#define ZINDLE_PROCESS_ID() _getpid()
#else
#include <unistd.h>
#define ZINDLE_PROCESS_ID() getpid()
#endif

namespace Zindle {

namespace {

// Works on its own copy: tab, CR and LF each become one blank, so a field can start neither a new
// line nor a new tab-separated field; "a\tb\nc" comes back as "a b c".
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return text;
}

// Drops the event when the trail is off; the false that appendTrailLine returns on a failed write
// is not looked at.
void append(const QStringList &fields)
{
    const QString file = trailFile();
    if (!file.isEmpty())
        appendTrailLine(file, trailLine(fields));
}

} // namespace

QString trailFile()
{
    // A function-local static, so the check and the read run once, on first use; a process not
    // allowed a trail never reads ZINDLE_LOG and stays off even if the variable changes later.
    static const QString file = trailAllowedInThisProcess() ? qEnvironmentVariable("ZINDLE_LOG") : QString();
    return file;
}

bool beginsLikeTrailLine(const QByteArray &head)
{
    // "#" stands for any decimal digit.
    static const char pattern[] = "####-##-##T##:##:##.###Z\tpid=";
    static_assert(sizeof(pattern) - 1 == TrailLineHeadBytes, "the head is the time, a tab and \"pid=\"");
    if (head.size() < TrailLineHeadBytes)
        return false;
    for (int i = 0; i < TrailLineHeadBytes; ++i) {
        const char c = head.at(i);
        // A '#' accepts only '0' to '9'; every other pattern byte (the dashes, colons, dot, 'Z',
        // tab and "pid=") must match exactly.
        if (pattern[i] == '#' ? (c < '0' || c > '9') : c != pattern[i])
            return false;
    }
    return true;
}

QByteArray trailLine(const QStringList &fields)
{
    QStringList parts{QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                      QStringLiteral("pid=%1").arg(ZINDLE_PROCESS_ID())};
    for (const QString &field : fields)
        parts.append(oneLine(field));
    QByteArray line = parts.join(QLatin1Char('\t')).toUtf8();
    if (line.size() > MaxTrailLineBytes) {
        // Example: a 5000-byte line whose three-byte character sits at bytes 4095 to 4097. Byte
        // 4096 is a continuation, so end steps back to 4095, and the line keeps 4095 bytes plus
        // its newline.
        int end = MaxTrailLineBytes;
        // Never cut inside a character: continuation bytes are 10xxxxxx.
        while (end > 0 && (static_cast<unsigned char>(line.at(end)) & 0xC0) == 0x80)
            --end;
        line.truncate(end);
    }
    line.append('\n');
    return line;
}

void traceRunStart(const QString &verb, const QString &commandTail)
{
    if (trailFile().isEmpty())
        return;
    append({QStringLiteral("step=start"),
            QStringLiteral("verb=") + (verb.isEmpty() ? QStringLiteral("none") : verb),
            QStringLiteral("args=") + commandTail.trimmed(),
            QStringLiteral("overrides=") + endpointOverrides().join(QLatin1Char(';'))});
}

void traceRunEnd(int32_t exitCode)
{
    if (trailFile().isEmpty())
        return;
    append({QStringLiteral("step=end"), QStringLiteral("exit=%1").arg(exitCode)});
}

void traceFailure(const char *step, const FailureRecord &record)
{
    if (trailFile().isEmpty())
        return;
    append(
        {QStringLiteral("step=") + QLatin1String(step),
         QStringLiteral("code=%1/%2").arg(QLatin1String(failureName(record.code))).arg(int32_t(record.code)),
         QStringLiteral("system=%1").arg(record.systemError), QStringLiteral("curl=%1").arg(record.curlCode),
         QStringLiteral("http=%1").arg(record.httpStatus), QStringLiteral("path=") + record.path});
}

} // namespace Zindle
