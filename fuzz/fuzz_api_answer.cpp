// The decoding of an account API answer as the client does it: envelope, Base64, AES padding,
// JSON, then the records. The first byte picks the form of the rest:
//   even: the raw response body;
//   odd:  the plaintext answer, encrypted under the build's key and wrapped in an envelope, so
//         that the JSON and record reading behind the cipher is reached.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/dao/common_dao.h"
#include "app/models/api_singbox_config_model.h"
#include "app/services/logger_service.h"
#include "app/utils/aes_helper.h"
#include "app/utils/api_client.h"
#include "app/utils/errors.h"
#include "fuzz/fuzz_support.h"
#include "quorv/build_settings.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    quorv::fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorv::app;
    if (size == 0) {
        return 0;
    }
    const QString key = QString::fromLatin1(quorv::build::kApiKey).left(16);
    const QString iv = QString::fromLatin1(quorv::build::kApiIv);
    QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 1) {
        const QString cipher =
            AesHelper::instance().encryptString(QString::fromUtf8(body), key, iv);
        body = QByteArray::fromStdString(
            jsonText(Json{{"success", true}, {"message", "ok"}, {"data", cipher.toStdString()}}));
    }
    try {
        const Json envelope =
            ApiClient::decodeResponseBody(body, data[0] % 4 < 2 ? QStringLiteral("application/json")
                                                                : QStringLiteral("text/plain"));
        const CommonResponse response = common_dao::parseResponseNow(200, envelope);
        const QString plain = AesHelper::instance().decryptString(
            ApiClient::envelopeDataText(response.data), key, iv);
        const Json answer = ApiClient::decodeAnswerData(plain);
        ApiClient::logAnswerStructure(answer, LoggerService::appLog());
        const ApiSingboxConfigModel model = ApiSingboxConfigModel::fromJson(answer);
        jsonText(model.toJson());
    } catch (const AppError&) {
        // Every expected failure of an answer is one of the application's errors; anything
        // else escaping here is a fault.
    }
    return 0;
}
