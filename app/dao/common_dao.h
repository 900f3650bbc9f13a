#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>

#include "app/models/common_response.h"

namespace quorv::app {

namespace common_dao {

using Clock = std::function<QDateTime()>;

// The application's version and build: the product version split at "+".
struct AppVersion {
    QString version;
    QString build;
    static AppVersion fromProductVersion(const QString& productVersion);
    static const AppVersion& current();  // read once per process
};

// What the client tells the account API about itself.
struct ClientDescription {
    QString imei;
    QString channel;
    QString platform;
    QString systemVersion;
};

// The "commonHeader" object of every account API request.
QCoro::Task<Json> buildCommonInfo(ClientDescription client,
                                  Clock now = &QDateTime::currentDateTimeUtc);

// Reads the answer envelope; `body` is the JSON value, or a JSON string when the answer was
// not JSON. Throws JsonTypeError or ApiRequestError ("请求失败-" + the server's message).
QCoro::Task<CommonResponse> parseResponse(int statusCode, Json body);

// The same checks without a coroutine, for callers outside an event loop.
CommonResponse parseResponseNow(int statusCode, const Json& body);

}  // namespace common_dao
}  // namespace quorv::app
