// A point in one of the loopback servers' request logs. Other tests write to the same logs, before
// and beside this one, so a check looks only at the lines that came after its mark; and nginx
// writes a request's line only after the answer went out, so a check waits (with a bound) for the
// lines it expects instead of reading the log once right after a transfer.
#pragma once

#include "servers/test_servers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <thread>

namespace Zindle {
namespace TestServers {

class LogMark
{
public:
    // Marks the current end of the log named by its servers.env setting ("ZINDLE_TEST_ACCESS_LOG",
    // "ZINDLE_TEST_PROXY_LOG"); a log that does not exist yet is marked at its start.
    explicit LogMark(const char *logSetting) : path_(setting(logSetting)), start_(QFile(path_).size()) {}

    // The complete lines written since the mark (a line still being written is left out).
    QStringList linesSince() const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(start_))
            return QStringList();
        QByteArray text = file.readAll();
        text.truncate(text.lastIndexOf('\n') + 1);
        return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The lines since the mark that contain `text`, once there are at least `count` of them, or
    // what there is after `milliseconds`.
    QStringList waitFor(const QString &text, int count = 1, int milliseconds = 5000) const
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const QStringList lines = linesSince().filter(text);
            if (lines.size() >= count || clock.elapsed() > milliseconds)
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    QString path_;
    qint64 start_;
};

} // namespace TestServers
} // namespace Zindle
