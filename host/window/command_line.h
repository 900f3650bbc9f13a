#pragma once

#include <QString>
#include <QStringList>

namespace quorv::host {

// The arguments after the program name as the process received them, read before Qt takes its
// own options out of argv.
inline QStringList GetCommandLineArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

}  // namespace quorv::host
