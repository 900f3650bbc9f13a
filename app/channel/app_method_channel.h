#pragma once

#include <QCoroTask>

#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"

namespace quorv::app {

// Calls methods over a named channel from a Qt thread that runs an event loop.
//
// invokeMethod resumes the awaiting coroutine on the thread that called it, with the success
// value. An error reply throws PlatformException, the empty or not-implemented reply
// MissingPluginException, and reply bytes that do not decode engine::CodecError.
//
// A pending call does not depend on this object once it has been sent: destroying the channel
// meanwhile is safe and the call still completes with its reply. If the messenger goes away
// first, the call ends in MissingPluginException. The messenger must outlive the channel.
class AppMethodChannel {
public:
    AppMethodChannel(engine::BinaryMessenger& messenger, std::string name);

    const std::string& name() const { return name_; }

    QCoro::Task<engine::EncodableValue> invokeMethod(std::string method,
                                                     engine::EncodableValue arguments = {}) const;

private:
    engine::BinaryMessenger& messenger_;
    std::string name_;
};

}  // namespace quorv::app
