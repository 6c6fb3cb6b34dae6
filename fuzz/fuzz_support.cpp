// The shared part of the fuzz targets: the failing check, the scratch folder and text decoding.
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

void fuzzFailure(const char *file, int line, const char *condition, const QString &message)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, condition,
                 message.toUtf8().constData());
    std::abort();
}

QString scratchFolder()
{
    // Made before any code under test asks for the data folder: every target calls it from
    // LLVMFuzzerInitialize or at the top of each run.
    static QTemporaryDir *folder = [] {
        auto *dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/zindle-fuzz-XXXXXX"));
        if (!dir->isValid()) {
            std::fprintf(stderr, "no scratch folder\n");
            std::abort();
        }
        const QByteArray data = QFile::encodeName(dir->path() + QStringLiteral("/data"));
        setenv("XDG_DATA_HOME", data.constData(), 1);
        std::atexit([] { delete folder; });
        return dir;
    }();
    return folder->path();
}

QString fuzzText(const uint8_t *data, size_t size)
{
    if (size == 0)
        return QString();
    const char *text = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);
    if (data[0] & 1) {
        std::vector<char16_t> units(size_t(length / 2));
        if (!units.empty())
            std::memcpy(units.data(), text, units.size() * 2);
        return QString::fromUtf16(units.data(), int(units.size()));
    }
    return QString::fromUtf8(text, length);
}
