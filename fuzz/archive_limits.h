// The allocation cap of the archive fuzz targets: the reader decodes one folder (solid block)
// whole, so a folder that claims gigabytes would only measure the machine. Inputs whose archive
// opens with a folder beyond the cap are listed but not decoded.
#pragma once

#include <cstddef>
#include <cstdint>

const uint64_t FuzzFolderCap = uint64_t(64) << 20;

// True when the bytes hold no archive that opens, or every folder of it unpacks to at most the
// cap. Reads the archive with the LZMA SDK itself, apart from the code under test.
bool foldersWithinCap(const uint8_t *data, size_t size);
