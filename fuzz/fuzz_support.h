#pragma once

#include <QCoreApplication>

#include <cstdio>

namespace quorv::fuzz {

// The services log every step on standard output; a fuzzer only needs its own report on
// standard error. The application object lets coroutines and Qt types work as in the program.
// It is never destroyed: at exit it would outlive Qt's own globals.
inline void setUpProcess(int* argc, char*** argv) {
    static QCoreApplication* app = nullptr;
    if (app == nullptr) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            std::perror("stdout");
        }
        app = new QCoreApplication(*argc, *argv);
    }
}

}  // namespace quorv::fuzz
