#include "app/utils/aes_key.h"

#include "quorv/build_settings.h"

namespace quorv::app {

AesKey::AesKey()
    : AesKey(QString::fromLatin1(build::kApiKey), QString::fromLatin1(build::kApiIv)) {}

AesKey::AesKey(QString keyText, QString ivText)
    : keyText_(std::move(keyText)), ivText_(std::move(ivText)) {}

QCoro::Task<QString> AesKey::getKey() const {
    co_return keyText_.left(16);
}

QCoro::Task<QString> AesKey::getIv() const {
    co_return QString(ivText_);  // a copy, never a move out of the member
}

}  // namespace quorv::app
