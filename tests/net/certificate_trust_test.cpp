// HttpTransfer's trust in server certificates over OpenSSL (native build only: the TLS layer that
// Wine offers accepts any certificate). Only a certificate that a trusted CA signed for the host
// is accepted; another CA's, a self-signed one and one for another name end the transfer with
// libcurl's verification failure before a body byte arrives. certificate_trust.py starts the
// servers and makes the test CA trusted for this program alone.
#include "net/http_transfer.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Zindle;

namespace {

struct TrustCase
{
    const char *urlVariable;
    int expectedStatus;
    QByteArray expectedBody;
};

TEST(CertificateTrust, OnlyACertificateTheTrustedCaSignedForTheHostIsAccepted)
{
    const int verificationFailed = 60; // CURLE_PEER_FAILED_VERIFICATION
    const TrustCase cases[] = {
        {"ZINDLE_TRUST_SIGNED_URL", 200, "zindle certificate trust\n"},
        {"ZINDLE_TRUST_OTHER_CA_URL", verificationFailed, {}},
        {"ZINDLE_TRUST_SELF_SIGNED_URL", verificationFailed, {}},
        {"ZINDLE_TRUST_WRONG_NAME_URL", verificationFailed, {}},
    };
    for (const TrustCase &c : cases) {
        const char *url = std::getenv(c.urlVariable);
        ASSERT_NE(url, nullptr) << c.urlVariable << " is not set: run through certificate_trust.py";
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        HttpTransfer transfer;
        transfer.prepare(QUrl(QString::fromUtf8(url)), &body, ProxyMode::Direct);
        EXPECT_EQ(transfer.perform(), c.expectedStatus) << c.urlVariable;
        EXPECT_EQ(body.data(), c.expectedBody) << c.urlVariable;
    }
}

} // namespace
