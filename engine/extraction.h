// The extraction of a package: a whole .7z archive written into a version folder, all or nothing
// as far as the file system allows.
#pragma once

#include "engine/archive_reader.h"

#include <QString>

#include <cstddef>
#include <cstdint>

class QIODevice;

namespace Zindle {

// Why extractArchive returned false, for the failure record.
struct ExtractionFailure
{
    // The entries' sizes add up to more than the target's volume has free: refused before anything
    // was written; path is then the root of that volume (the target directory when unknown).
    bool volumeTooSmall = false;
    // The system's error of the file call that failed (creating, writing or flushing a file: a
    // full disk, a file in the way); 0 when no such call failed (a refused name, an entry that
    // cannot be decoded, a file that cannot be moved into place).
    uint32_t systemError = 0;
    // The file that call was about.
    QString path;
};

// Extracts every entry of the archive on the device into the target directory, keeping the entries'
// relative paths. Every entry name is checked before anything is written, every file is decoded,
// written completely and flushed to the disk before any of them replaces what the target holds
// (files new to the target are written in place, the others beside it), and nothing is written
// outside the target; when it returns true, every file it wrote is on the disk. False, with the
// target as it was, when a name is not a harmless relative path, an entry cannot be decoded, or a
// file cannot be written completely or flushed; false also when a finished file cannot be moved
// into place (for example over a module in use), in which case the new files and the files moved
// before it stay. False, writing nothing, when the device holds no archive that opens (no
// signature, a damaged or cut header, more entries or bytes than MaxArchiveEntries and
// MaxArchiveUnpackedSize allow): a package that passed its digest test but is no archive is a
// failed installation, not an empty one. A valid archive with no entries gives true. Folders that
// can only be decoded whole and need more than wholeFolderLimit bytes count as undecodable. False,
// writing nothing, when the entries' sizes add up to more than the target's volume has free.
// Every file is created new: a file or link at a new file's name or at a staging name is never
// written through. On false, *failure (when given) tells why.
bool extractArchive(QIODevice *device, const QString &targetDirectory,
                    size_t wholeFolderLimit = DecoderMemoryLimit, ExtractionFailure *failure = nullptr);

} // namespace Zindle
