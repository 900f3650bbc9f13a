#pragma once

#include <QString>
#include <QStringList>

#ifdef _WIN32
#include <string>

#include "host/platform/win32/window_shell.h"
#endif

namespace quorv::host {

// The arguments after the program name as the process received them, read before Qt takes its
// own options out of argv. Windows: the wide command line split by the shell's rules (argv is in
// the ANSI code page), each argument as UTF-8; one that is not valid UTF-16 arrives empty.
inline QStringList GetCommandLineArguments([[maybe_unused]] int argc,
                                           [[maybe_unused]] char** argv) {
    QStringList arguments;
#ifdef _WIN32
    for (const std::string& argument : platform::GetCommandLineArguments()) {
        arguments.append(QString::fromStdString(argument));
    }
#else
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
#endif
    return arguments;
}

}  // namespace quorv::host
