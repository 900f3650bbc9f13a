#include <cstdio>

#include "quorv/version.h"
#include "tools/quorvctl/command.h"

namespace quorv::ctl {

namespace {
void printLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

void printOut(const QString& line) {
    printLine(stdout, line);
}
void printErr(const QString& line) {
    printLine(stderr, line);
}

QCoro::Task<int> runVersion(QStringList args) {
    if (!args.isEmpty()) {
        co_return kExitUsage;
    }
    printOut(QString::fromLatin1(kProductVersion));
    co_return kExitOk;
}

}  // namespace quorv::ctl
