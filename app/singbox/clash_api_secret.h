#pragma once

#include <QByteArray>
#include <QString>

namespace quorv::app {

// The control API's secret of the configuration file written last, shared by the writer and
// the traffic reader. GUI thread only. Empty until a file has been written.
class ClashApiSecret {
public:
    static constexpr int kRandomBytes = 32;

    // kRandomBytes from the system's secure generator as lower-case hex digits. Throws AppError
    // when the generator fails.
    static QString generate();

    const QString& value() const { return value_; }
    void set(QString value) { value_ = std::move(value); }

    // The "Authorization" header's value for this secret.
    QByteArray bearerHeader() const;

private:
    QString value_;
};

}  // namespace quorv::app
