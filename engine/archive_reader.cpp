// The 7z decoder of the LZMA SDK bound to QIODevice: an input adapter and a look-ahead stream over
// the device, one decoded folder (solid block) held at a time, the extraction of a whole archive
// into a folder, and the LZMA-alone stream decoder.
#include "engine/archive_reader.h"

#include "engine/file_replace.h"
#include "net/safe_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <lzma/7z.h>
#include <lzma/7zCrc.h>
#include <lzma/LzmaDec.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

const size_t LookAheadSize = 1 << 14;
const size_t LzmaBufferSize = 1 << 16;
const int LzmaHeaderSize = LZMA_PROPS_SIZE + 8;

void *heapAlloc(ISzAllocPtr, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void heapFree(ISzAllocPtr, void *address)
{
    std::free(address);
}

const ISzAlloc HeapAllocator = {heapAlloc, heapFree};

void generateCrcTableOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { CrcGenerateTable(); });
}

// ISeekInStream over a QIODevice. The vtable comes first so that the SDK's pointer is ours.
struct InputAdapter
{
    ISeekInStream vt;
    QIODevice *device;
};

SRes adapterRead(ISeekInStreamPtr p, void *buf, size_t *size)
{
    QIODevice *device = reinterpret_cast<const InputAdapter *>(p)->device;
    char *out = static_cast<char *>(buf);
    size_t done = 0;
    while (done < *size) {
        const qint64 chunk = qint64(std::min<size_t>(*size - done, size_t(1) << 30));
        const qint64 got = device->read(out + done, chunk);
        if (got <= 0)
            break; // end of data or a device error: a short count ends the SDK's work
        done += size_t(got);
    }
    *size = done;
    return SZ_OK;
}

SRes adapterSeek(ISeekInStreamPtr p, Int64 *pos, ESzSeek origin)
{
    QIODevice *device = reinterpret_cast<const InputAdapter *>(p)->device;
    qint64 base = 0;
    if (origin == SZ_SEEK_CUR)
        base = device->pos();
    else if (origin == SZ_SEEK_END)
        base = device->size();
    const qint64 target = base + *pos;
    if (target < 0 || !device->seek(target))
        return SZ_ERROR_DATA;
    *pos = device->pos();
    return SZ_OK;
}

} // namespace

struct ArchiveReader::Private
{
    CSzArEx db;
    InputAdapter input;
    CLookToRead2 look;
    Byte lookBuffer[LookAheadSize];
    bool open = false;
    UInt32 cachedFolder = UInt32(-1);
    Byte *cache = nullptr;
    size_t cacheSize = 0;

    void dropCache()
    {
        std::free(cache);
        cache = nullptr;
        cacheSize = 0;
        cachedFolder = UInt32(-1);
    }

    bool decodeFolder(UInt32 folder)
    {
        if (folder == cachedFolder)
            return true;
        dropCache();
        const UInt64 unpackSize = SzAr_GetFolderUnpackSize(&db.db, folder);
        if (unpackSize > UInt64(INT_MAX))
            return false; // beyond what one QByteArray (and this process) can hold
        const size_t size = size_t(unpackSize);
        Byte *buffer = static_cast<Byte *>(std::malloc(size ? size : 1));
        if (!buffer)
            return false;
        if (SzAr_DecodeFolder(&db.db, folder, &look.vt, db.dataPos, buffer, size, &HeapAllocator) != SZ_OK) {
            std::free(buffer);
            return false;
        }
        cache = buffer;
        cacheSize = size;
        cachedFolder = folder;
        return true;
    }
};

ArchiveReader::ArchiveReader(QIODevice *device) : d(new Private)
{
    generateCrcTableOnce();
    d->input.vt.Read = adapterRead;
    d->input.vt.Seek = adapterSeek;
    d->input.device = device;
    LookToRead2_CreateVTable(&d->look, False);
    d->look.buf = d->lookBuffer;
    d->look.bufSize = LookAheadSize;
    d->look.realStream = &d->input.vt;
    LookToRead2_INIT(&d->look);
    SzArEx_Init(&d->db);
    if (SzArEx_Open(&d->db, &d->look.vt, &HeapAllocator, &HeapAllocator) == SZ_OK)
        d->open = true;
    else
        SzArEx_Free(&d->db, &HeapAllocator);
}

ArchiveReader::~ArchiveReader()
{
    release();
}

void ArchiveReader::release()
{
    d->dropCache();
    if (d->open) {
        SzArEx_Free(&d->db, &HeapAllocator);
        d->open = false;
    }
}

bool ArchiveReader::isOpen() const
{
    return d->open;
}

uint32_t ArchiveReader::entryCount() const
{
    return d->open ? d->db.NumFiles : 0;
}

bool ArchiveReader::isDirectory(uint32_t index) const
{
    return index < entryCount() && SzArEx_IsDir(&d->db, index);
}

QString ArchiveReader::entryName(uint32_t index) const
{
    if (index >= entryCount())
        return QString();
    const size_t length = SzArEx_GetFileNameUtf16(&d->db, index, nullptr);
    if (length <= 1)
        return QString();
    std::vector<UInt16> name(length);
    SzArEx_GetFileNameUtf16(&d->db, index, name.data());
    // The reported length counts the terminating zero.
    return QString::fromUtf16(reinterpret_cast<const ushort *>(name.data()), int(length - 1));
}

bool ArchiveReader::readEntry(uint32_t index, QByteArray *data)
{
    *data = QByteArray();
    if (index >= entryCount())
        return false;
    if (SzArEx_IsDir(&d->db, index))
        return true;
    const UInt32 folder = d->db.FileToFolder[index];
    if (folder == UInt32(-1))
        return true; // an empty file has no folder
    if (!d->decodeFolder(folder))
        return false;
    const UInt64 first = d->db.UnpackPositions[d->db.FolderToFile[folder]];
    const UInt64 offset = d->db.UnpackPositions[index] - first;
    const UInt64 size = d->db.UnpackPositions[index + 1] - d->db.UnpackPositions[index];
    if (offset > d->cacheSize || size > d->cacheSize - offset)
        return false;
    const Byte *bytes = d->cache + size_t(offset);
    // The folder's checksum, when stored, was tested while decoding; 7-Zip usually stores one
    // per file instead, and that one is tested here.
    if (SzBitWithVals_Check(&d->db.CRCs, index) && CrcCalc(bytes, size_t(size)) != d->db.CRCs.Vals[index])
        return false;
    *data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    return true;
}

QByteArray ArchiveReader::entryData(uint32_t index)
{
    QByteArray view;
    if (!readEntry(index, &view))
        return QByteArray();
    return QByteArray(view.constData(), view.size());
}

namespace {

// An entry name as a path below the target, or an empty string when the name is not a harmless
// relative path (absolute, a drive, a UNC name, "..", a stream name, a reserved device name).
QString checkedEntryPath(const QString &name)
{
    if (!isSafeRelativePath(name))
        return QString();
    // Both separators separate in an archive, whatever the system's own one is.
    return QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Directories this extraction created, so that a failed one can take them away again.
class CreatedDirectories
{
public:
    // Make-path of an absolute directory path, remembering the levels that did not exist. A path
    // already made or found here is not looked at again (most files share their folder).
    bool makePath(const QString &path)
    {
        if (present_.contains(path))
            return true;
        QStringList missing;
        for (QString level = path; !QFileInfo::exists(level); level = QFileInfo(level).path()) {
            missing.prepend(level);
            if (QFileInfo(level).path() == level)
                break;
        }
        const bool made = QDir().mkpath(path);
        for (const QString &level : missing) {
            if (QFileInfo(level).isDir())
                created_.append(level);
        }
        if (made)
            present_.insert(path);
        return made;
    }

    // Removes the remembered directories that are empty, deepest first.
    void removeEmpty()
    {
        for (int i = created_.size() - 1; i >= 0; --i)
            QDir().rmdir(created_.at(i));
        created_.clear();
        present_.clear();
    }

private:
    QStringList created_;
    QSet<QString> present_;
};

struct PlannedEntry
{
    uint32_t index;
    bool directory;
    QString finalPath;
    QString stagedPath;
};

bool writeWhole(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(data) != data.size() || !file.flush())
        return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace

bool extractArchive(QIODevice *device, const QString &targetDirectory)
{
    ArchiveReader reader(device);
    if (!reader.isOpen())
        return false;
    const uint32_t count = reader.entryCount();
    if (count == 0)
        return true;

    QString target = QDir::cleanPath(QDir(QDir::fromNativeSeparators(targetDirectory)).absolutePath());
    const QString base = target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/');

    // Every name is judged before anything is written.
    std::vector<PlannedEntry> plan;
    plan.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const QString relative = checkedEntryPath(reader.entryName(i));
        const QString finalPath = QDir::cleanPath(base + relative);
        if (relative.isEmpty() || !finalPath.startsWith(base) || finalPath.size() == base.size())
            return false;
        plan.push_back({i, reader.isDirectory(i), finalPath, QString()});
    }

    CreatedDirectories created;
    created.makePath(target);
    QTemporaryDir staging(base + QStringLiteral(".zindle-extract-XXXXXX"));
    if (!staging.isValid()) {
        created.removeEmpty();
        return false;
    }

    // First every file is decoded and written in full: a file that is new to the target is
    // written in its place, one that would replace an existing file is written beside the target.
    // An entry that cannot be decoded or a disk that fills up then leaves the target as it was:
    // the new files are removed again and nothing existing has been touched.
    QStringList newFiles;
    const auto undo = [&] {
        reader.release();
        for (const QString &path : newFiles)
            QFile::remove(path);
        staging.remove();
        created.removeEmpty();
    };
    for (PlannedEntry &entry : plan) {
        if (entry.directory)
            continue;
        QByteArray data;
        if (!reader.readEntry(entry.index, &data)) {
            undo();
            return false;
        }
        QString path;
        if (QFileInfo::exists(entry.finalPath)) {
            entry.stagedPath = staging.filePath(QString::number(entry.index));
            path = entry.stagedPath;
        } else {
            created.makePath(QFileInfo(entry.finalPath).path());
            newFiles.append(entry.finalPath);
            path = entry.finalPath;
        }
        if (!writeWhole(path, data)) {
            undo();
            return false;
        }
    }
    reader.release();

    // Then the finished files replace the old ones, each in one step, in archive order.
    for (const PlannedEntry &entry : plan) {
        if (entry.directory) {
            created.makePath(entry.finalPath); // a failure shows when a file is placed in it
            continue;
        }
        if (entry.stagedPath.isEmpty())
            continue; // written in place already
        created.makePath(QFileInfo(entry.finalPath).path());
        if (!replaceFile(entry.stagedPath, entry.finalPath)) {
            staging.remove();
            created.removeEmpty();
            return false;
        }
    }
    return true;
}

bool decodeLzmaAlone(QIODevice *input, QIODevice *output)
{
    unsigned char header[LzmaHeaderSize];
    if (input->read(reinterpret_cast<char *>(header), LzmaHeaderSize) != LzmaHeaderSize)
        return false;
    UInt64 remaining = 0;
    for (int i = 0; i < 8; ++i)
        remaining |= UInt64(header[LZMA_PROPS_SIZE + i]) << (8 * i);

    CLzmaDec decoder;
    LzmaDec_CONSTRUCT(&decoder);
    if (LzmaDec_Allocate(&decoder, header, LZMA_PROPS_SIZE, &HeapAllocator) != SZ_OK)
        return true;
    LzmaDec_Init(&decoder);

    std::vector<Byte> in(LzmaBufferSize);
    std::vector<Byte> out(LzmaBufferSize);
    size_t inPos = 0;
    size_t inFill = 0;
    for (;;) {
        if (inPos == inFill) {
            const qint64 got = input->read(reinterpret_cast<char *>(in.data()), qint64(LzmaBufferSize));
            inFill = got > 0 ? size_t(got) : 0;
            inPos = 0;
        }
        SizeT inProcessed = inFill - inPos;
        SizeT outProcessed = LzmaBufferSize;
        ELzmaStatus status;
        const SRes res = LzmaDec_DecodeToBuf(&decoder, out.data(), &outProcessed, in.data() + inPos,
                                             &inProcessed, LZMA_FINISH_ANY, &status);
        inPos += inProcessed;
        remaining -= outProcessed;
        if (outProcessed)
            output->write(reinterpret_cast<const char *>(out.data()), qint64(outProcessed));
        if (res != SZ_OK || remaining == 0 || (inProcessed == 0 && outProcessed == 0))
            break;
    }
    LzmaDec_Free(&decoder, &HeapAllocator);
    return true;
}
