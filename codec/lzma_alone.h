// The LZMA-alone stream format (5 property bytes, a 64-bit little-endian unpacked size, raw LZMA
// data), which the embedded pictures use. A library of its own below the engine and the user
// interface: both may use it, and the window code needs nothing else of the engine.
#pragma once

class QIODevice;

namespace Zindle {

// Decodes an LZMA-alone stream from input to output: as many bytes as its header states, or up to
// its end mark when the header states no size. False only when the 13-byte header cannot be read;
// decoder errors, and an output that takes less than it is given, end the output where they
// happen and still give true.
bool decodeLzmaAlone(QIODevice *input, QIODevice *output);

} // namespace Zindle
