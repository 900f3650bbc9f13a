// A stand-in for sing-box in tests: `fake_singbox run -c CONFIG`.
//
// It checks that the configuration is readable and looks like a JSON object, then (unless told
// otherwise) creates a non-persistent TUN device with 172.18.0.1/24, routes 0.0.0.0/1 and
// 128.0.0.0/1 through it, listens on 127.0.0.1:9095 (requiring the configuration's clash_api
// secret, when it has one) and runs until it is ended. The device and its routes go away with
// the process. Windows builds have no TUN.
//
// Behaviour is chosen by environment variables:
//   QUORV_FAKE_SINGBOX_OUTPUT=TEXT        written to standard output at start, unchanged
//   QUORV_FAKE_SINGBOX_STDERR=TEXT        written to standard error at start, unchanged
//   QUORV_FAKE_SINGBOX_EXIT_AFTER=SECONDS exit after that long (0: at once, before anything else)
//   QUORV_FAKE_SINGBOX_EXIT_CODE=N        code for that exit (default 1)
//   QUORV_FAKE_SINGBOX_READY_AFTER=SECONDS wait that long before the TUN device and listener
//   QUORV_FAKE_SINGBOX_NO_LISTENER=1      never listen on the control port
//   QUORV_FAKE_SINGBOX_NO_TUN=1           create no TUN device (and so no routes)
//   QUORV_FAKE_SINGBOX_NO_ROUTES=1        create the device but no routes
//   QUORV_FAKE_SINGBOX_FLOOD_BYTES=N      once ready, write N bytes of numbered lines
//   QUORV_FAKE_SINGBOX_CRLF=1             end flood lines with CR LF
//   QUORV_FAKE_SINGBOX_ONE_LINE=1         no line ends in the flood: one long line
//   QUORV_FAKE_SINGBOX_IGNORE_TERM=1      ignore SIGTERM (only SIGKILL ends it)
//   QUORV_FAKE_SINGBOX_PID_FILE=PATH      write the process id there once running
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/fake_singbox/control_server.h"
#include "tests/support/fake_singbox/fake_tun.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#include <csignal>
#endif

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool Flag(const char* name) {
    return Env(name) == "1";
}

double Seconds(const char* name, double fallback) {
    const std::string text = Env(name);
    return text.empty() ? fallback : std::strtod(text.c_str(), nullptr);
}

void WriteAll(FILE* stream, const std::string& text) {
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
}

void SleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void Flood(unsigned long long bytes, const std::string& ending) {
    std::string chunk;
    unsigned long long written = 0;
    unsigned long long number = 0;
    while (written < bytes) {
        chunk.clear();
        while (chunk.size() < 65536 && written + chunk.size() < bytes) {
            char line[128];
            std::snprintf(line, sizeof line, "flood line %012llu %s", number++,
                          "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz");
            chunk += line;
            chunk += ending;
        }
        if (written + chunk.size() > bytes) {
            chunk.resize(static_cast<std::size_t>(bytes - written));
        }
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        written += chunk.size();
    }
    std::fflush(stdout);
}

int Usage() {
    std::fprintf(stderr, "usage: sing-box run -c CONFIG\n");
    return 2;
}

bool ReadConfig(const char* path, std::string& content, std::string& reason) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        reason = std::string("open ") + path + ": no such file or unreadable";
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const std::size_t first = content.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || content[first] != '{') {
        reason = "not a JSON object";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc != 4 || std::strcmp(argv[1], "run") != 0 || std::strcmp(argv[2], "-c") != 0) {
        return Usage();
    }
#ifndef _WIN32
    if (Flag("QUORV_FAKE_SINGBOX_IGNORE_TERM")) {
        std::signal(SIGTERM, SIG_IGN);
    }
#endif
    const std::string pidFile = Env("QUORV_FAKE_SINGBOX_PID_FILE");
    if (!pidFile.empty()) {
#ifdef _WIN32
        const unsigned long pid = GetCurrentProcessId();
#else
        const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
        std::ofstream(pidFile) << pid << "\n";
    }
    WriteAll(stdout, Env("QUORV_FAKE_SINGBOX_OUTPUT"));
    WriteAll(stderr, Env("QUORV_FAKE_SINGBOX_STDERR"));

    const int exitCode = static_cast<int>(Seconds("QUORV_FAKE_SINGBOX_EXIT_CODE", 1));
    const double exitAfter = Seconds("QUORV_FAKE_SINGBOX_EXIT_AFTER", -1);
    if (exitAfter == 0) {
        return exitCode;
    }
    std::string config;
    std::string reason;
    if (!ReadConfig(argv[3], config, reason)) {
        std::fprintf(stderr, "FATAL[0000] decode config at %s: %s\n", argv[3], reason.c_str());
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    SleepSeconds(Seconds("QUORV_FAKE_SINGBOX_READY_AFTER", 0));

    fake_singbox::FakeTun tun;
    if (!Flag("QUORV_FAKE_SINGBOX_NO_TUN")) {
        std::string error;
        if (!tun.Create("172.18.0.1", 24, !Flag("QUORV_FAKE_SINGBOX_NO_ROUTES"), error)) {
            std::fprintf(stderr, "FATAL[0000] start inbound/tun[tun-in]: %s\n", error.c_str());
            return 1;
        }
    }
    fake_singbox::ControlServer server(fake_singbox::SecretFromConfig(config));
    if (!Flag("QUORV_FAKE_SINGBOX_NO_LISTENER")) {
        std::string error;
        if (!server.Start("127.0.0.1", 9095, error)) {
            std::fprintf(stderr, "FATAL[0000] start clash api: %s\n", error.c_str());
            return 1;
        }
    }
    const std::string floodBytes = Env("QUORV_FAKE_SINGBOX_FLOOD_BYTES");
    if (!floodBytes.empty()) {
        const std::string ending = Flag("QUORV_FAKE_SINGBOX_ONE_LINE") ? ""
                                   : Flag("QUORV_FAKE_SINGBOX_CRLF")   ? "\r\n"
                                                                       : "\n";
        Flood(std::strtoull(floodBytes.c_str(), nullptr, 10), ending);
    }

    if (exitAfter > 0) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        SleepSeconds(exitAfter > elapsed ? exitAfter - elapsed : 0);
        return exitCode;
    }
    for (;;) {
        SleepSeconds(3600);
    }
}
