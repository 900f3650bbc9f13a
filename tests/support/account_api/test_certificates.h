#pragma once

#include <QByteArray>

namespace quorv::testing {

// A certificate authority and a server certificate it signed for 127.0.0.1 and localhost,
// made fresh in memory (EC P-256, valid for a day). PEM texts.
struct TestCertificates {
    QByteArray caCertificatePem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem;

    static TestCertificates make();
};

}  // namespace quorv::testing
