// What the fuzz targets share: a check that stops the run with a message when an invariant
// breaks (the fuzzer then saves the input), a scratch folder per fuzzing process that also holds
// the per-user data folder (the package records create folders there), and the decoding of raw
// input into texts.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Stops the process with the message when the condition does not hold.
#define FUZZ_CHECK(condition, message)                                                                       \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fuzzFailure(__FILE__, __LINE__, #condition, message);                                            \
    } while (0)

[[noreturn]] void fuzzFailure(const char *file, int line, const char *condition, const QString &message);

// The scratch folder of this process (made on first use, removed at exit), absolute, without a
// trailing slash. The per-user data folder lies below it.
QString scratchFolder();

// The input as UTF-16 code units (any unit, lone surrogates included; an odd last byte is
// dropped) or as UTF-8 (invalid sequences become replacement characters); the first byte chooses,
// and is not part of the text.
QString fuzzText(const uint8_t *data, size_t size);
