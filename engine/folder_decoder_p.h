// Decoding of one folder (solid block) of a 7z archive for ArchiveReader. Folders coded with Copy,
// LZMA, LZMA2 or PPMd, alone or behind one single-stream filter (the branch converters, Delta), are
// decoded as a stream: the bytes come out piece by piece from the decoder's dictionary or from a
// buffer of fixed size, so the memory is the dictionary (or model) the archive declares plus a
// constant, whatever the size of the folder. Other folders the LZMA SDK knows (BCJ2's four
// streams) can only be decoded whole into memory; that is done up to a cap and refused beyond it.
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/folder_decoder_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include <lzma/7z.h>

#include <cstddef>
#include <memory>

namespace Zindle {

class FolderDecoder
{
public:
    enum class Mode
    {
        Closed,
        Stream, // decoded piece by piece as read asks for it
        Whole,  // decoded into memory by open, then handed out piece by piece
    };

    FolderDecoder();
    ~FolderDecoder();
    FolderDecoder(const FolderDecoder &) = delete;
    FolderDecoder &operator=(const FolderDecoder &) = delete;

    // Whether the folder's coders can be decoded as a stream; false for an index out of range.
    static bool isStreamable(const CSzAr *archive, UInt32 folder);

    // Prepares the decoding of the folder, whose packed streams start at dataPos of the input.
    // A folder that cannot be streamed is decoded whole here when it needs at most
    // wholeFolderLimit bytes (and DecoderMemoryLimit). False, with the decoder closed, when the
    // folder's coders are not supported, its properties are invalid, its dictionary or PPMd model
    // needs more than DecoderMemoryLimit or cannot be had, it needs more than the limits to be
    // decoded whole, or its whole decoding fails.
    bool open(const CSzAr *archive, UInt32 folder, ILookInStreamPtr input, UInt64 dataPos,
              size_t wholeFolderLimit);

    // The next decoded bytes of the folder, at most maxSize of them: *data points into the
    // decoder's buffers and stays valid until the next call of read or close. True with *size 0
    // once the whole folder has been delivered and has passed the checks at its end (the coded
    // data ends where it should, the folder's checksum when the archive stores one). False on
    // damaged or missing data, and after close.
    bool read(size_t maxSize, const Byte **data, size_t *size);

    Mode mode() const;
    // Bytes of the folder delivered by read so far.
    UInt64 position() const;
    // The folder's unpacked size; 0 when closed.
    UInt64 size() const;

    // Frees the dictionary and the buffers; the decoder is then closed.
    void close();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zindle
