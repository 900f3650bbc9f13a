// The import string parser on arbitrary text, and on "sdwan://" + Base64 of arbitrary bytes so
// that the parts after the Base64 decoding are reached too.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/services/config_import_service.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    quorv::fuzz::setUpProcess(argc, argv);
    return 0;
}

namespace {

void parse(const QString& text) {
    static quorv::app::ConfigImportService service;
    try {
        const quorv::app::ConfigImportData data = service.parse(text);
        // A successful parse always yields the three parts, the URL with a scheme.
        if (data.username.isEmpty() || data.password.isEmpty() ||
            !(data.apiUrl.startsWith(QLatin1String("http://")) ||
              data.apiUrl.startsWith(QLatin1String("https://")))) {
            __builtin_trap();
        }
    } catch (const quorv::app::ConfigImportException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    parse(QString::fromUtf8(bytes));
    parse(QStringLiteral("sdwan://") + QString::fromLatin1(bytes.toBase64()));
    return 0;
}
