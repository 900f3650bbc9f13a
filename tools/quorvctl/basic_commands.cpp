#include <unistd.h>

#include <cstdio>

#include "quorv/version.h"
#include "tools/quorvctl/command.h"

namespace quorv::ctl {

namespace {

FILE* results = stdout;

void printLine(FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void routeLogsToStandardError() {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    FILE* stream = saved >= 0 ? ::fdopen(saved, "w") : nullptr;
    if (stream == nullptr) {
        return;  // results and logs then share standard output
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    results = stream;
}

void printOut(std::string_view line) {
    std::fflush(stdout);  // log lines written before this result come first on a shared terminal
    printLine(results, line);
}
void printOut(const QString& line) {
    printOut(std::string_view(line.toUtf8()));
}
void printErr(const QString& line) {
    printLine(stderr, std::string_view(line.toUtf8()));
}

QCoro::Task<int> runVersion(QStringList args) {
    if (!args.isEmpty()) {
        co_return kExitUsage;
    }
    printOut(QString::fromLatin1(kProductVersion));
    co_return kExitOk;
}

}  // namespace quorv::ctl
