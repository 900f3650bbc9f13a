#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace quorv::app {

// The API key and IV of this build. `getKey` yields the first 16 characters of the key text,
// so the exchange runs as AES-128; `getIv` yields the IV text unchanged.
class AesKey {
public:
    AesKey();
    AesKey(QString keyText, QString ivText);

    QCoro::Task<QString> getKey() const;
    QCoro::Task<QString> getIv() const;

private:
    QString keyText_;
    QString ivText_;
};

}  // namespace quorv::app
