// A frame of the control API's connections stream as the traffic reader takes it: the text of
// a WebSocket message (the socket has already refused anything over the snapshot limit, so
// inputs stay below it), read as a snapshot and written back as the log would show it.
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/models/traffic_data.h"
#include "app/services/traffic_service.h"
#include "app/utils/errors.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    quorv::fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorv::app;
    if (size > std::size_t(TrafficService::kMaxSnapshotBytes)) {
        return 0;
    }
    // A text message is valid UTF-8 by the time it arrives; the socket's own decoding does the
    // same replacement.
    const std::string text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).toStdString();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(0);
    try {
        const TrafficData snapshot = TrafficData::fromSnapshotText(text, [&now] { return now; });
        snapshot.toString();
    } catch (const AppError&) {
        // Every expected failure of a snapshot is one of the application's errors; anything
        // else escaping here is a fault.
    }
    return 0;
}
