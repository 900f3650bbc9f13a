/*
 * Serves a fake control endpoint over plain TCP, using the header and key names from clash_api.
 * One thread accepts connections and gives each its own thread. That thread reads a request head
 * and answers 401 when a secret is set and the bearer header does not match. It upgrades GET
 * /connections to a WebSocket that pushes a traffic snapshot every second and answers anything
 * else with 404. Each wait is a poll with a 100 ms timeout, so every thread rechecks stopping_,
 * which the destructor sets before joining the threads.
 */
#include "tests/support/fake_singbox/control_server.h"

#include <array>
#include <cstring>

#include "app/singbox/clash_api.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketLength = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketLength = socklen_t;
#endif

namespace fake_singbox {
namespace {

// Sockets are stored as intptr_t so one type holds both a Windows SOCKET and a POSIX descriptor;
// -1 marks no socket.
constexpr std::intptr_t kInvalid = -1;

#ifdef _WIN32
using Native = SOCKET;
void CloseSocket(std::intptr_t socket) {
    ::closesocket(static_cast<Native>(socket));
}
// Returns a positive count when the socket is ready, zero on timeout and a negative value on
// error. Callers treat the last two alike and loop.
int PollOne(std::intptr_t socket, short events, int timeoutMs) {
    WSAPOLLFD entry{static_cast<Native>(socket), events, 0};
    return ::WSAPoll(&entry, 1, timeoutMs);
}
#else
using Native = int;
void CloseSocket(std::intptr_t socket) {
    ::close(static_cast<Native>(socket));
}
int PollOne(std::intptr_t socket, short events, int timeoutMs) {
    pollfd entry{static_cast<Native>(socket), events, 0};
    return ::poll(&entry, 1, timeoutMs);
}
#endif

Native AsNative(std::intptr_t socket) {
    return static_cast<Native>(socket);
}

// send may write only part of the buffer, so this loops; a zero or negative count ends with false.
// The length is cast to int to fit the Windows signature.
bool SendAll(std::intptr_t socket, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto count =
            ::send(AsNative(socket), data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::uint32_t RotateLeft(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

std::array<std::uint8_t, 20> Sha1(const std::string& text) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string data = text;
    // Standard SHA-1 padding: a 0x80 byte, then zeros up to 56 bytes modulo 64, then the message
    // length in bits as a 64-bit big-endian number. A 3-byte input thus fills one 64-byte block,
    // while a 56-byte input needs two.
    const std::uint64_t bitLength = static_cast<std::uint64_t>(text.size()) * 8;
    data += static_cast<char>(0x80);
    while (data.size() % 64 != 56) {
        data += '\0';
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        data += static_cast<char>((bitLength >> shift) & 0xFF);
    }
    for (std::size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data() + block + 4 * i);
            w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                   (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
        }
        for (int i = 16; i < 80; ++i) {
            w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = RotateLeft(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i) {
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

// Padded Base64: every 3 input bytes become 4 characters, and a last group of 1 or 2 bytes is
// completed with '='. The 20-byte digest gives 6 full groups plus one of 2 bytes, so 28 characters
// ending in a single '='.
std::string Base64(const std::uint8_t* data, std::size_t size) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t chunk = (std::uint32_t(data[i]) << 16) |
                                    (i + 1 < size ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                    (i + 2 < size ? std::uint32_t(data[i + 2]) : 0);
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The value of a header, or empty; names compare without letter case.
std::string HeaderValue(const std::string& request, const std::string& name) {
    // Matching on a lowered copy keeps the offsets of the original, so the value is cut from the
    // original text with its case intact. The leading CRLF keeps the request line from being
    // matched as a header.
    const std::string lowered = Lower(request);
    const std::size_t at = lowered.find("\r\n" + Lower(name) + ":");
    if (at == std::string::npos) {
        return {};
    }
    // Skips the CRLF (2 bytes), the name and the colon (1 byte). When no CRLF follows, end is npos
    // and the value runs to the end of the text.
    std::size_t start = at + 3 + name.size();
    const std::size_t end = request.find("\r\n", start);
    while (start < end && request[start] == ' ') {
        ++start;
    }
    std::string value = request.substr(start, end - start);
    while (!value.empty() && value.back() == ' ') {
        value.pop_back();
    }
    return value;
}

// Builds a single final, unmasked text frame (0x81). A payload under 126 bytes carries its length
// in the second byte; a longer one uses the 126 marker followed by a 16-bit big-endian length.
std::string TextFrame(const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(0x81);
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else {
        frame += static_cast<char>(126);
        frame += static_cast<char>((payload.size() >> 8) & 0xFF);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    return frame + payload;
}

}  // namespace

// Follows the WebSocket handshake: the SHA-1 of the client's key joined with the protocol's fixed
// GUID, encoded in Base64.
std::string WebSocketAccept(const std::string& key) {
    const auto digest = Sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return Base64(digest.data(), digest.size());
}

std::string SecretFromConfig(const std::string& config) {
    // Enough JSON for the file the client writes: the key, a colon, a string with escapes.
    const std::size_t object = config.find(std::string("\"") + quorv::clash_api::kObjectKey + "\"");
    // Returns empty when any of these is missing: the object key, the secret key after it, the
    // colon or the opening quote. The secret key is searched for only from the object key onward.
    if (object == std::string::npos) {
        return {};
    }
    const std::string key = std::string("\"") + quorv::clash_api::kSecretKey + "\"";
    std::size_t at = config.find(key, object);
    if (at == std::string::npos) {
        return {};
    }
    at = config.find_first_not_of(" \t\r\n", at + key.size());
    if (at == std::string::npos || config[at] != ':') {
        return {};
    }
    at = config.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || config[at] != '"') {
        return {};
    }
    std::string value;
    // A backslash is dropped and the character after it kept as is, so an escaped quote yields a
    // quote but an escaped n yields the letter n. Text that ends before a closing quote returns
    // what was read so far.
    for (++at; at < config.size() && config[at] != '"'; ++at) {
        if (config[at] == '\\' && at + 1 < config.size()) {
            ++at;
        }
        value += config[at];
    }
    return value;
}

ControlServer::ControlServer(std::string secret)
    : started_(std::chrono::steady_clock::now()), secret_(std::move(secret)) {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

ControlServer::~ControlServer() {
    // Set first, so the accept loop and every client loop see it within one 100 ms poll and
    // return.
    stopping_ = true;
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    std::vector<Client> clients;
    {
        std::lock_guard lock(clientsMutex_);
        clients.swap(clients_);
    }
    for (Client& client : clients) {
        client.thread.join();
    }
    if (listener_ != kInvalid) {
        CloseSocket(listener_);
    }
#ifdef _WIN32
    ::WSACleanup();
#endif
}

bool ControlServer::Start(const char* ipv4Address, std::uint16_t port, std::string& error) {
    const Native socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == static_cast<Native>(kInvalid)) {
        error = "socket failed";
        return false;
    }
    // Stored right away, so the destructor closes the socket even when bind or listen fails.
    listener_ = static_cast<std::intptr_t>(socket);
    int reuse = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                 sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ipv4Address, &address.sin_addr);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "listen tcp " + std::string(ipv4Address) + ":" + std::to_string(port) +
                ": bind: address already in use";
        return false;
    }
    if (::listen(socket, SOMAXCONN) != 0) {
        error = "listen failed";
        return false;
    }
    acceptThread_ = std::thread(&ControlServer::AcceptLoop, this);
    return true;
}

void ControlServer::AcceptLoop() {
    while (!stopping_) {
        if (PollOne(listener_, POLLIN, 100) <= 0) {
            continue;
        }
        const Native client = ::accept(AsNative(listener_), nullptr, nullptr);
        if (client == static_cast<Native>(kInvalid)) {
            continue;
        }
        // Finished threads are reaped before the lock below is taken, because JoinFinishedClients
        // locks the same mutex itself. The done flag is shared so it outlives the Client entry
        // moved into the vector.
        JoinFinishedClients();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(clientsMutex_);
        clients_.push_back(Client{std::thread([this, client, done] {
                                      Serve(static_cast<std::intptr_t>(client));
                                      *done = true;
                                  }),
                                  done});
    }
}

void ControlServer::JoinFinishedClients() {
    std::lock_guard lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (*it->done) {
            it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void ControlServer::Serve(std::intptr_t client) {
    std::string request;
    char buffer[1024];
    // Reads until the blank line that ends the head, the 16 KiB cap or a stop. Any body bytes
    // after the head are ignored.
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        if (PollOne(client, POLLIN, 100) <= 0) {
            continue;
        }
        const auto count = ::recv(AsNative(client), buffer, sizeof buffer, 0);
        if (count <= 0) {
            CloseSocket(client);
            return;
        }
        request.append(buffer, static_cast<std::size_t>(count));
    }
    // rfind at position 0 is a prefix test: the request line must start with GET /connections.
    const bool connections = request.rfind("GET /connections", 0) == 0;
    const std::string key = HeaderValue(request, "Sec-WebSocket-Key");
    const bool authorised =
        secret_.empty() || HeaderValue(request, quorv::clash_api::kAuthorizationHeader) ==
                               quorv::clash_api::kBearerPrefix + secret_;
    // Authorisation is checked first, so a wrong or missing bearer token gets 401 even on an
    // upgrade request, while an empty secret accepts everything. A request with no bytes, as when
    // stopping, gets no answer and is only closed.
    if (!request.empty() && !authorised) {
        const std::string body = "{\"message\":\"Unauthorized\"}\n";
        SendAll(client,
                "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    } else if (connections && !key.empty() &&
               Lower(HeaderValue(request, "Upgrade")) == "websocket") {
        SendAll(client,
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                    WebSocketAccept(key) + "\r\n\r\n");
        ServeConnections(client);
    } else if (!request.empty()) {
        SendAll(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    CloseSocket(client);
}

void ControlServer::ServeConnections(std::intptr_t client) {
    // The first snapshot goes out at once. nextSend then advances by exactly one second, which
    // keeps a fixed cadence however long each poll takes.
    auto nextSend = std::chrono::steady_clock::now();
    char buffer[1024];
    while (!stopping_) {
        if (std::chrono::steady_clock::now() >= nextSend) {
            if (!SendAll(client, TextFrame(Snapshot()))) {
                return;
            }
            nextSend += std::chrono::seconds(1);
        }
        if (PollOne(client, POLLIN, 100) > 0) {
            // Any client frame (a close among them) or the end of the stream ends the session.
            const auto count = ::recv(AsNative(client), buffer, sizeof buffer, 0);
            // The low four bits of a frame's first byte are its opcode; 0x8 is a close frame.
            if (count <= 0 || (static_cast<unsigned char>(buffer[0]) & 0x0F) == 0x8) {
                return;
            }
        }
    }
}

std::string ControlServer::Snapshot() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    // The totals grow linearly with the time since construction: after 1000 ms upload is 4096 +
    // 3000 = 7096 and download is 16384 + 11000 = 27384.
    const long long upload = 4096 + elapsed * 3;
    const long long download = 16384 + elapsed * 11;
    return "{\"downloadTotal\":" + std::to_string(download) +
           ",\"uploadTotal\":" + std::to_string(upload) + ",\"connections\":[],\"memory\":0}";
}

}  // namespace fake_singbox
