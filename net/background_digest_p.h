// The MD5 digest of a downloaded body, computed on a helper thread once the body is larger than
// a small first part, so that receiving and writing the body overlap with hashing it.
#pragma once

#ifndef ZINDLE_PRIVATE_NET
#error "net/background_digest_p.h is private to net/ (see net/layer.rules)"
#endif

#include <QByteArray>

#include <memory>

namespace Zindle {

class BackgroundDigest
{
public:
    BackgroundDigest();
    // Waits for the helper thread, if one was started, to end.
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest &) = delete;
    BackgroundDigest &operator=(const BackgroundDigest &) = delete;

    // Adds bytes to the digest in the order of the calls. The bytes are copied; the call waits
    // while more than a few MiB are still waiting to be hashed. When no helper thread can be
    // started, the bytes are hashed at once in the caller.
    void addData(const char *data, int length);

    // The raw 16-byte MD5 of every byte added so far; waits until all of them are hashed.
    QByteArray result();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

} // namespace Zindle
