// What the archive fuzz targets share. The allocation cap: a folder (solid block) that claims
// gigabytes would only measure the machine (a streamed folder still allocates its dictionary, up
// to the folder's size, and a BCJ2 folder is decoded whole), so inputs whose archive opens with a
// folder beyond the cap are listed but not decoded. The checksum fix-up: a mutated header fails
// its checksums before anything parses it, so the targets repair them first. And the SDK's own
// reading of the archive, apart from the code under test, for the cap and for the oracle that
// compares the streaming decoder with the SDK's whole-folder decoder.
#pragma once

#include <lzma/7z.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

const uint64_t FuzzFolderCap = uint64_t(64) << 20;

// The bytes with the checksums a mutation broke made right again: the start header's, the next
// header's and, when the next header is an encoded header of one LZMA or copy folder that unpacks
// to at most 1 MiB, that folder's. Bytes that do not start with the signature come back as they
// are.
QByteArray withArchiveChecksumsFixed(const uint8_t *data, size_t size);

// The archive as the LZMA SDK opens it (with a plain allocator that refuses any block beyond the
// cap, so that a hostile header fails here as it should in the code under test).
class SdkArchive
{
public:
    SdkArchive(const uint8_t *data, size_t size);
    ~SdkArchive();
    SdkArchive(const SdkArchive &) = delete;
    SdkArchive &operator=(const SdkArchive &) = delete;

    bool isOpen() const;
    // True when the archive did not open, or every folder of it unpacks to at most the cap.
    bool foldersWithinCap() const;
    const CSzArEx &database() const;
    // The look-ahead stream over the bytes (for a decoder under test) and where the packed
    // streams start.
    ILookInStreamPtr input();
    UInt64 dataPosition() const;
    // The folder decoded whole by the SDK into *out; false when the SDK refuses it or it unpacks
    // to more than the cap.
    bool decodeWhole(UInt32 folder, std::vector<Byte> *out);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
