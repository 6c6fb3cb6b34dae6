// Benchmark program: what the signed channel adds to an update run, measured in this process
// against the servers named in the environment: the check of a document against its signature
// file (the first check of a process apart, which loads CNG's providers), the transfer of a .sig,
// and, as the reference of the same run, the transfer of the version list itself. It prints one
// "name value" line per figure (milliseconds), for bench/signature_benchmark.py.
// usage: signature_bench LIST_URL KEY_HEX RUNS
#include "engine/channel_signature.h"
#include "net/document_transfer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Zindle;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Fetches a document; its body, or an empty array when the server did not answer 200.
QByteArray fetch(const QUrl &url, double *ms)
{
    QElapsedTimer timer;
    timer.start();
    DocumentTransfer transfer(url);
    const int status = transfer.perform();
    *ms = elapsedMs(timer);
    return status == 200 ? transfer.body() : QByteArray();
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: signature_bench LIST_URL KEY_HEX RUNS\n");
        return 2;
    }
    const QUrl listUrl(QString::fromWCharArray(argv[1]));
    const QUrl signatureUrl(QString::fromWCharArray(argv[1]) + QStringLiteral(".sig"));
    ChannelKey key;
    if (!channelKeyFromHex(QString::fromWCharArray(argv[2]).toLatin1(), &key)) {
        std::fprintf(stderr, "signature_bench: not a key\n");
        return 2;
    }
    const int runs = QString::fromWCharArray(argv[3]).toInt();
    const QList<ChannelKey> keys = {key};

    double ms = 0;
    const QByteArray list = fetch(listUrl, &ms);
    const QByteArray signature = fetch(signatureUrl, &ms);
    if (list.isEmpty() || signature.isEmpty()) {
        std::fprintf(stderr, "signature_bench: the list or its .sig did not come\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const SignatureCheck first = checkSignature(list, signature, keys);
    const double coldCheck = elapsedMs(timer);
    if (first.verdict != SignatureVerdict::Accepted) {
        std::fprintf(stderr, "signature_bench: the list does not verify (%s)\n",
                     signatureVerdictName(first.verdict));
        return 1;
    }

    std::vector<double> checks, listFetches, signatureFetches;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        const SignatureCheck check = checkSignature(list, signature, keys);
        checks.push_back(elapsedMs(timer));
        if (check.verdict != SignatureVerdict::Accepted)
            return 1;
        fetch(listUrl, &ms);
        listFetches.push_back(ms);
        fetch(signatureUrl, &ms);
        signatureFetches.push_back(ms);
    }
    std::printf("list_bytes %d\n", int(list.size()));
    std::printf("check_first_ms %.3f\n", coldCheck);
    std::printf("check_ms %.3f\n", median(checks));
    std::printf("list_fetch_ms %.3f\n", median(listFetches));
    std::printf("sig_fetch_ms %.3f\n", median(signatureFetches));
    return 0;
}
