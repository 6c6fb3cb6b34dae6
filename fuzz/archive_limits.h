// The allocation cap of the archive fuzz targets: a folder (solid block) that claims gigabytes
// would only measure the machine (a streamed folder still allocates its dictionary, up to the
// folder's size, and a BCJ2 folder is decoded whole). Inputs whose archive opens with a folder
// beyond the cap are listed but not decoded.
#pragma once

#include <cstddef>
#include <cstdint>

const uint64_t FuzzFolderCap = uint64_t(64) << 20;

// True when the bytes hold no archive that opens, or every folder of it unpacks to at most the
// cap. Reads the archive with the LZMA SDK itself, apart from the code under test.
bool foldersWithinCap(const uint8_t *data, size_t size);
