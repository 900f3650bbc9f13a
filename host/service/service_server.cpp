/*
 * Run accepts connections, turns away those the access rule or the client limit refuses, and
 * starts a thread running Serve for each admitted client. Serve sends the greeting, then reads one
 * frame at a time; Answer decodes it, posts the call to the host runner where TunnelService lives,
 * and blocks on a promise until the reply can be written back. When a client's loop ends, its
 * tunnel hears ClientClosed on the host thread and Forget parks its thread in finished_, because a
 * thread cannot join itself; JoinFinished joins these later from Run or the destructor.
 * clients_mutex_ guards clients_, finished_ and next_client_, and clients_changed_ lets the
 * destructor wait for the last client.
 */
#include "host/service/service_server.h"

#include <future>

#include "engine/standard_codec.h"
#include "host/service/frame.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::host::service {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
namespace protocol = vpn_channel::service;

constexpr const char* kTag = "Service";

// The first frame every admitted client reads: a standard-codec map of the service name and the
// protocol version.
std::vector<std::uint8_t> Greeting() {
    return engine::StandardMessageCodec::encode(EncodableValue(EncodableMap{
        {EncodableValue(protocol::kGreetingService), EncodableValue(protocol::kServiceName)},
        {EncodableValue(protocol::kGreetingVersion), EncodableValue(protocol::kProtocolVersion)},
    }));
}

// MethodNotImplemented, and any alternative other than success or error, becomes an empty vector.
std::vector<std::uint8_t> EncodeReply(const engine::MethodReply& reply) {
    using engine::StandardMethodCodec;
    if (const auto* success = std::get_if<engine::MethodSuccess>(&reply)) {
        return StandardMethodCodec::encodeSuccessEnvelope(success->value);
    }
    if (const auto* error = std::get_if<engine::MethodError>(&reply)) {
        return StandardMethodCodec::encodeErrorEnvelope(error->code, error->message,
                                                        error->details);
    }
    return {};
}

}  // namespace

// Shared between clients_ and the client's own thread; ids count up from 1, so no client ever gets
// 0.
struct ServiceServer::Client {
    TunnelService::ClientId id = 0;
    std::unique_ptr<platform::LocalConnection> connection;
    std::thread thread;
};

ServiceServer::ServiceServer(ServiceServerOptions options,
                             std::shared_ptr<engine::TaskRunner> hostRunner, TunnelService& tunnel,
                             NativeLogger& logger)
    : options_(std::move(options)),
      host_runner_(std::move(hostRunner)),
      tunnel_(tunnel),
      logger_(logger) {}

// Stop interrupts every connection, then the wait lasts until each Serve has called Forget; only
// then are all client threads in finished_, so JoinFinished runs last.
ServiceServer::~ServiceServer() {
    Stop();
    std::unique_lock lock(clients_mutex_);
    clients_changed_.wait(lock, [this] { return clients_.empty(); });
    lock.unlock();
    JoinFinished();
}

bool ServiceServer::Listen(std::string& error) {
    server_ = platform::ListenLocal(options_.endpoint, error);
    return server_ != nullptr;
}

void ServiceServer::Run() {
    std::string error;
    // A null connection ends the loop; a non-empty error is logged below.
    while (std::unique_ptr<platform::LocalConnection> connection = server_->Accept(error)) {
        // Joins threads of clients that left since the last accept, so finished_ does not keep
        // growing while the server runs.
        JoinFinished();
        const std::string peer = connection->peer().Describe();
        const std::string refusal = platform::RefusalReason(connection->peer(), options_.access);
        if (!refusal.empty()) {
            Info("Refused client (" + peer + "): " + refusal);
            continue;
        }
        // The lock is held until client->thread is assigned, so Forget, which takes the same lock
        // on the new thread, cannot move the thread object before it is set. With maxClients 32, a
        // 33rd client at once is refused until one leaves.
        std::lock_guard lock(clients_mutex_);
        if (clients_.size() >= options_.maxClients) {
            Info("Refused client (" + peer + "): too many clients");
            continue;
        }
        auto client = std::make_shared<Client>();
        client->id = next_client_++;
        client->connection = std::move(connection);
        Info("Client " + std::to_string(client->id) + " connected (" + peer + ")");
        clients_.push_back(client);
        client->thread = std::thread(&ServiceServer::Serve, this, client);
    }
    if (!error.empty()) {
        logger_.Error("Accepting clients failed: " + error, kTag);
    }
}

void ServiceServer::Stop() {
    if (server_) {
        server_->Close();
    }
    std::lock_guard lock(clients_mutex_);
    for (const std::shared_ptr<Client>& client : clients_) {
        client->connection->Interrupt();
    }
}

// Runs on the client's own thread; the shared_ptr keeps the Client alive after Forget takes it out
// of clients_.
void ServiceServer::Serve(std::shared_ptr<Client> client) {
    const std::string name = "Client " + std::to_string(client->id);
    platform::LocalConnection& connection = *client->connection;
    std::vector<std::uint8_t> frame;
    // A failed greeting leaves open false, so the loop is skipped and cleanup runs at once.
    bool open = WriteFrame(connection, Greeting());
    while (open) {
        switch (ReadFrame(connection, protocol::kMaxFrameBytes, false, frame)) {
            case FrameRead::kFrame:
                open = Answer(*client, frame);
                break;
            case FrameRead::kTooLarge:
                Info(name + " sent a frame over the size limit: closing it");
                open = false;
                break;
            case FrameRead::kEmpty:
                Info(name + " sent an empty frame: closing it");
                open = false;
                break;
            case FrameRead::kClosed:
                open = false;
                break;
        }
    }
    connection.Interrupt();
    // The tunnel is only touched on the host thread, so ClientClosed is posted; id is copied
    // because the Client may be gone when the task runs.
    host_runner_->post([&tunnel = tunnel_, id = client->id] { tunnel.ClientClosed(id); });
    Info(name + " disconnected");
    // Must come last: once clients_ is empty the destructor goes on.
    Forget(client);
}

// True keeps the client's read loop going; false closes this client only.
bool ServiceServer::Answer(Client& client, const std::vector<std::uint8_t>& frame) {
    engine::MethodCall call;
    try {
        call = engine::StandardMethodCodec::decodeMethodCall(frame);
    } catch (const std::exception& error) {
        Info("Client " + std::to_string(client.id) + " sent a frame that does not decode (" +
             error.what() + "): closing it");
        return false;
    }
    // Blocking on the reply means each client has at most one call in flight, and its calls reach
    // the tunnel in order.
    auto answer = std::make_shared<std::promise<engine::MethodReply>>();
    std::future<engine::MethodReply> reply = answer->get_future();
    host_runner_->post([&tunnel = tunnel_, id = client.id, call = std::move(call), answer] {
        answer->set_value(tunnel.Call(id, call));
    });
    try {
        return WriteFrame(*client.connection, EncodeReply(reply.get()));
    } catch (const std::future_error&) {
        return false;  // the host thread is shutting down
    }
}

// Forget runs on the thread it parks, so the thread is moved into finished_ rather than joined;
// the notify wakes the destructor's wait.
void ServiceServer::Forget(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(clients_mutex_);
    finished_.push_back(std::move(client->thread));
    clients_.remove(client);
    clients_changed_.notify_all();
}

// Joins outside the lock, so Run and other clients' Forget are not held up while a thread
// finishes.
void ServiceServer::JoinFinished() {
    std::list<std::thread> finished;
    {
        std::lock_guard lock(clients_mutex_);
        finished.swap(finished_);
    }
    for (std::thread& thread : finished) {
        thread.join();
    }
}

void ServiceServer::Info(const std::string& message) {
    logger_.Info(message, kTag);
}

}  // namespace quorv::host::service
