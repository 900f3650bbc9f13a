/*
 * Forwards VPN channel method calls from the local messenger to the privileged service over a
 * framed local connection, and answers them locally when the service is unreachable. Connect dials
 * the service and checks its greeting under a deadline, and Register installs Forward as the
 * channel's handler. Forward writes each request frame and queues its reply callback in pending_.
 * A single reader thread then pops those callbacks in order as reply frames arrive, so each reply
 * is matched to its request by position. When the connection ends, ConnectionLost answers every
 * queued call with AnswerWithoutService, and a later start or driver check tries Reconnect.
 */
#include "host/service/service_forwarder.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "engine/standard_codec.h"
#include "host/path_text.h"
#include "host/service/frame.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::host::service {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::StandardMethodCodec;
namespace method = vpn_channel::method;
namespace code = vpn_channel::error;
namespace protocol = vpn_channel::service;

// Tag attached to every log line written from this file.
constexpr const char* kTag = "Main";
// Upper bound on the greeting frame; a larger one fails the connect.
constexpr std::size_t kMaxGreetingBytes = 4096;

std::vector<std::uint8_t> Error(const char* errorCode, const std::string& message) {
    return StandardMethodCodec::encodeErrorEnvelope(errorCode, message);
}

// Ends a read that takes longer than the limit by interrupting the connection.
class ReadDeadline {
public:
    // The constructor starts a thread that waits up to limit for the destructor. If the wait times
    // out, the connection is interrupted, which makes the read it guards fail. thread_ is declared
    // last, so the mutex, condition and flag it uses already exist when it starts.
    ReadDeadline(platform::LocalConnection& connection, std::chrono::milliseconds limit)
        : thread_([this, &connection, limit] {
              std::unique_lock lock(mutex_);
              // The predicate covers spurious wakeups, and also a done_ that was set before the
              // wait began.
              if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  connection.Interrupt();
              }
          }) {}
    ~ReadDeadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

bool IsGreeting(const std::vector<std::uint8_t>& frame) {
    try {
        // map->at throws when a key is missing, and a decode error throws too. Both end in the
        // catch and count as no greeting.
        const EncodableValue value = engine::StandardMessageCodec::decode(frame);
        const auto* map = value.getIf<EncodableMap>();
        return map != nullptr &&
               map->at(EncodableValue(protocol::kGreetingService)) ==
                   EncodableValue(protocol::kServiceName) &&
               map->at(EncodableValue(protocol::kGreetingVersion)) ==
                   EncodableValue(protocol::kProtocolVersion);
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<platform::LocalConnection> ConnectAndGreet(const ServiceForwarderOptions& options,
                                                           std::string& reason) {
    std::unique_ptr<platform::LocalConnection> connection =
        platform::ConnectLocal(options.endpoint, reason);
    if (!connection) {
        return nullptr;
    }
    std::vector<std::uint8_t> greeting;
    FrameRead read;
    {
        // The deadline's destructor, which stops the timer thread, runs at the end of this scope,
        // right after the read.
        const ReadDeadline deadline(*connection, options.greetingWait);
        read = ReadFrame(*connection, kMaxGreetingBytes, false, greeting);
    }
    // Any result other than a whole frame, including a read cut short by the deadline, is reported
    // as a missing greeting.
    if (read != FrameRead::kFrame) {
        reason = "the service at " + options.endpoint +
                 " closed the connection without a greeting (it refuses this user?)";
        return nullptr;
    }
    if (!IsGreeting(greeting)) {
        reason = "the service at " + options.endpoint + " does not speak this protocol";
        return nullptr;
    }
    return connection;
}

// The file the application wrote, read here: the service only ever sees its content.
std::optional<std::vector<std::uint8_t>> ReadConfig(const std::string& path, std::string& text) {
    const std::filesystem::path file = PathFromUtf8(path);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(file, error)) {
        return Error(code::kConfigNotFound, "Configuration file not found");
    }
    std::ifstream in(file, std::ios::binary);
    // Reads at most one byte past the limit. A file of exactly kMaxConfigBytes fits, and a larger
    // one is detected without reading the rest of it.
    text.assign(protocol::kMaxConfigBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as a failure here. The end-of-file state that a shorter file sets is
    // expected.
    if (in.bad()) {
        return Error(code::kConfigNotFound, "Configuration file cannot be read");
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > protocol::kMaxConfigBytes) {
        return Error(
            code::kConfigTooLarge,
            "Configuration larger than " + std::to_string(protocol::kMaxConfigBytes) + " bytes");
    }
    // Nothing means success, with text holding the file's content.
    return std::nullopt;
}

}  // namespace

// The replies given when the service is absent: a start fails, a stop succeeds, status and every
// readiness flag read false, and the error text is the lost-service text. Any other method gets an
// empty reply.
std::vector<std::uint8_t> AnswerWithoutService(const std::string& name) {
    namespace readiness = vpn_channel::readiness;
    if (name == method::kStartVpn) {
        return Error(code::kServiceUnavailable, "The Quorvdesk service is not reachable");
    }
    if (name == method::kStopVpn) {
        return StandardMethodCodec::encodeSuccessEnvelope();
    }
    if (name == method::kGetVpnStatus) {
        return StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(false));
    }
    if (name == method::kGetVpnReadiness) {
        return StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(EncodableMap{
            {EncodableValue(readiness::kProcess), EncodableValue(false)},
            {EncodableValue(readiness::kApi), EncodableValue(false)},
            {EncodableValue(readiness::kTun), EncodableValue(false)},
            {EncodableValue(readiness::kRoutes), EncodableValue(false)},
        }));
    }
    if (name == method::kGetVpnError) {
        return StandardMethodCodec::encodeSuccessEnvelope(
            EncodableValue(protocol::kServiceLostText));
    }
    // The driver is the service's concern: the start that follows reports the missing service.
    if (name == method::kCheckTunDriver || name == method::kInstallWinTunDriver) {
        return StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(true));
    }
    return {};
}

// On failure this returns null, and reason holds the text from the connect or the greeting step.
std::unique_ptr<ServiceForwarder> ServiceForwarder::Connect(ServiceForwarderOptions options,
                                                            NativeLogger& logger,
                                                            std::string& reason) {
    std::unique_ptr<platform::LocalConnection> connection = ConnectAndGreet(options, reason);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<ServiceForwarder>(
        new ServiceForwarder(std::move(options), logger, std::move(connection)));
}

// The reader starts at once, before Register, so replies can be read as soon as the first call is
// written.
ServiceForwarder::ServiceForwarder(ServiceForwarderOptions options, NativeLogger& logger,
                                   std::unique_ptr<platform::LocalConnection> connection)
    : options_(std::move(options)), logger_(logger), connection_(std::move(connection)) {
    connected_ = true;
    StartReader();
}

// The handler is removed first, so no new Forward can start. closing_ keeps ConnectionLost from
// logging an error. Interrupt unblocks the reader so that the join can finish.
ServiceForwarder::~ServiceForwarder() {
    if (messenger_ != nullptr) {
        messenger_->setMessageHandler(vpn_channel::kChannelName, nullptr, runner_);
    }
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (connection_) {
            connection_->Interrupt();
        }
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void ServiceForwarder::Register(engine::BinaryMessenger& messenger,
                                std::shared_ptr<engine::TaskRunner> runner) {
    messenger_ = &messenger;
    runner_ = std::move(runner);
    messenger.setMessageHandler(
        vpn_channel::kChannelName,
        [this](std::vector<std::uint8_t> message, engine::BinaryReply reply) {
            Forward(std::move(message), std::move(reply));
        },
        runner_);
}

bool ServiceForwarder::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

// An undecodable message gets an empty reply and is never sent to the service.
void ServiceForwarder::Forward(std::vector<std::uint8_t> message, engine::BinaryReply reply) {
    engine::MethodCall call;
    try {
        call = StandardMethodCodec::decodeMethodCall(message);
    } catch (const std::exception&) {
        reply.send({});
        return;
    }
    // Only a start or a driver check tries to reconnect. Other calls made while disconnected get
    // the local answers.
    if (!connected() &&
        (call.method == method::kStartVpn || call.method == method::kCheckTunDriver)) {
        Reconnect();
    }
    std::vector<std::uint8_t> localReply;
    // PrepareCall may replace the message's bytes, or supply a local reply that ends the call
    // here.
    if (!PrepareCall(call, message, localReply)) {
        reply.send(std::move(localReply));
        return;
    }
    std::unique_lock lock(mutex_);
    // Checked again under the lock, because the reader may have lost the connection since
    // connected() was read.
    if (!connected_) {
        lock.unlock();
        reply.send(AnswerWithoutService(call.method));
        return;
    }
    // Queued before the write, so a fast reply never finds an empty queue and gets mistaken for an
    // unrequested reply.
    pending_.push_back({call.method, reply});
    // The shared copy keeps this connection alive for the write, even if connection_ is replaced
    // meanwhile.
    const std::shared_ptr<platform::LocalConnection> connection = connection_;
    lock.unlock();
    // Only this thread writes. A failed write ends the connection; the reader then answers
    // whatever is pending, this call included.
    if (!WriteFrame(*connection, message)) {
        connection->Interrupt();
    }
}

// Returns false when localReply is the answer. For a start, the file named by the path argument is
// read, and its content replaces the path.
bool ServiceForwarder::PrepareCall(const engine::MethodCall& call,
                                   std::vector<std::uint8_t>& message,
                                   std::vector<std::uint8_t>& localReply) {
    if (call.method != method::kStartVpn) {
        return true;
    }
    std::string path;
    if (const auto problem = vpn_channel::CheckStringArgument(
            call.arguments, vpn_channel::argument::kConfigPath, path)) {
        localReply = Error(code::kInvalidArguments, problem->message);
        return false;
    }
    std::string content;
    if (auto failure = ReadConfig(path, content)) {
        localReply = std::move(*failure);
        return false;
    }
    // The service receives the configuration text under kConfig, never a path.
    message = StandardMethodCodec::encodeMethodCall(
        {method::kStartVpn,
         EncodableValue(EncodableMap{{EncodableValue(vpn_channel::argument::kConfig),
                                      EncodableValue(std::move(content))}})});
    return true;
}

// The old reader has already returned, because ConnectionLost is what clears connected_ and the
// reader exits right after it, so this join completes.
void ServiceForwarder::Reconnect() {
    if (reader_.joinable()) {
        reader_.join();
    }
    std::string reason;
    std::unique_ptr<platform::LocalConnection> connection = ConnectAndGreet(options_, reason);
    if (!connection) {
        // Logged at info level; the caller then answers with the local reply.
        logger_.Info("服务仍不可用: " + reason, kTag);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        connection_ = std::move(connection);
        connected_ = true;
    }
    logger_.Info("已重新连接服务: " + options_.endpoint, kTag);
    StartReader();
}

// Assigning over a joinable std::thread terminates the process, so each caller makes sure the
// previous reader has been joined or never started.
void ServiceForwarder::StartReader() {
    reader_ = std::thread(&ServiceForwarder::ReadReplies, this);
}

void ServiceForwarder::ReadReplies() {
    std::shared_ptr<platform::LocalConnection> connection;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock. This thread keeps reading the connection it started with, even if
        // connection_ is later replaced.
        connection = connection_;
    }
    std::vector<std::uint8_t> frame;
    for (;;) {
        // Empty reply frames are allowed and are delivered like any other reply.
        const FrameRead read = ReadFrame(*connection, protocol::kMaxFrameBytes, true, frame);
        if (read != FrameRead::kFrame) {
            ConnectionLost(read == FrameRead::kTooLarge ? "a reply over the size limit"
                                                        : "the connection closed");
            return;
        }
        std::unique_lock lock(mutex_);
        // A reply with no queued call breaks the order-based pairing, so the connection is
        // dropped.
        if (pending_.empty()) {
            lock.unlock();
            ConnectionLost("a reply nobody asked for");
            return;
        }
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        // Sent outside the lock, so the reply callback cannot block Forward or the destructor.
        next.reply.send(std::move(frame));
        // Reset after the move, so the next read starts from an empty buffer.
        frame = {};
    }
}

// The interrupt also makes any write in progress fail. The pending calls are taken out under the
// lock and answered outside it.
void ServiceForwarder::ConnectionLost(const std::string& why) {
    std::deque<Pending> unanswered;
    bool closing;
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        connection_->Interrupt();
        unanswered.swap(pending_);
        closing = closing_;
    }
    // Stays silent during destruction, when the loss was caused on purpose.
    if (!closing) {
        logger_.Error("与服务的连接已断开: " + why, kTag);
    }
    for (Pending& call : unanswered) {
        call.reply.send(AnswerWithoutService(call.method));
    }
}

}  // namespace quorv::host::service
