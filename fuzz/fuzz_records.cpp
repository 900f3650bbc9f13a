// Record reading and writing on arbitrary JSON, and the subscription store's getters on
// arbitrary stored texts (what a damaged preferences file can hold).
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/utils/errors.h"
#include "app/utils/iso_date_time.h"
#include "app/utils/preferences_store.h"
#include "fuzz/fuzz_support.h"

namespace {

// Made once and never destroyed, like the application object.
quorv::app::PreferencesStore* store = nullptr;
quorv::app::ApiSingboxService* service = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    quorv::fuzz::setUpProcess(argc, argv);
    // A folder that cannot be created: writes stay in memory.
    static auto* shared = new std::shared_ptr<quorv::app::PreferencesStore>(
        std::make_shared<quorv::app::PreferencesStore>(
            QStringLiteral("/proc/quorv-fuzz/preferences.json")));
    store = shared->get();
    service = new quorv::app::ApiSingboxService(
        []() -> QCoro::Task<std::shared_ptr<quorv::app::PreferencesStore>> {
            co_return std::shared_ptr<quorv::app::PreferencesStore>(*shared);
        });
    QCoro::waitFor(service->init());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorv::app;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json json = Json::parse(text, nullptr, false);
    if (!json.is_discarded()) {
        try {
            const ApiSingboxConfigModel model = ApiSingboxConfigModel::fromJson(json);
            // Writing a record and reading it back gives the same record.
            const Json written = model.toJson();
            if (!(ApiSingboxConfigModel::fromJson(Json::parse(jsonText(written))) == model)) {
                __builtin_trap();
            }
        } catch (const JsonTypeError&) {
        }
    }
    const QString stored = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (const QString& key : ApiSingboxService::keys()) {
        QCoro::waitFor(store->setString(key, stored));
    }
    service->dns();
    service->servers();
    service->rules();
    service->isConfigExpired();
    service->isSingboxConfigComplete();
    service->getApiInfo();
    parseIsoDateTime(stored);
    return 0;
}
