#include "app/ui/log_viewer_view_model.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

#include "app/services/logger_service.h"

namespace quorv::app {
namespace {

constexpr char16_t kEscape = 0x1B;

// Where the sequence that starts with the ESC at `at` ends.
qsizetype sequenceEnd(QStringView text, qsizetype at) {
    qsizetype i = at + 1;
    if (i == text.size() || text[i] != u'[') {
        return at + 1;
    }
    const auto skip = [&](char16_t low, char16_t high) {
        while (i < text.size() && text[i].unicode() >= low && text[i].unicode() <= high) {
            ++i;
        }
    };
    ++i;
    skip(0x30, 0x3F);  // parameters: digits and ';'
    skip(0x20, 0x2F);  // intermediates
    const bool final = i < text.size() && text[i].unicode() >= 0x40 && text[i].unicode() <= 0x7E;
    return final ? i + 1 : at + 1;
}

// Dropping the colour sequences of a text that another holds copies it: 100 MB and more of
// fresh memory for 50 MiB of logs, slower than the read itself. The read's helpers (its future on
// the worker thread, the future's watcher deleted by the event loop) let go of their share of the
// text a moment after it arrives; a big text waits for that, a while at most.
constexpr qsizetype kBigText = 1 << 20;
constexpr auto kShareWait = std::chrono::milliseconds(1);
constexpr int kShareWaits = 200;

QCoro::Task<QString> readLogs() {
    QString text = co_await LoggerService::getAllLogContent();
    for (int i = 0; i < kShareWaits && text.size() >= kBigText && !text.isDetached(); ++i) {
        co_await QCoro::sleepFor(kShareWait);
    }
    co_return text;
}

}  // namespace

QString withoutTerminalSequences(QString text) {
    qsizetype in = text.indexOf(QChar(kEscape));
    if (in < 0) {
        return text;
    }
    const QStringView source(text.constData(), text.size());
    QChar* out = text.data() + in;
    while (in < source.size()) {
        in = sequenceEnd(source, in);
        qsizetype next = source.indexOf(QChar(kEscape), in);
        next = next < 0 ? source.size() : next;
        // The kept part moves left over what was dropped.
        out = std::copy(source.data() + in, source.data() + next, out);
        in = next;
    }
    text.truncate(out - text.constData());
    return text;
}

LogViewerViewModel::LogViewerViewModel(QObject* parent) : LogViewerViewModel(&readLogs, parent) {}

LogViewerViewModel::LogViewerViewModel(Loader loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader)) {
    _reload();
}

LogViewerViewModel::~LogViewerViewModel() {
    *mounted_ = false;
}

void LogViewerViewModel::_reload() {
    // The old text goes at once: with 50 MiB of logs, two copies would double the peak.
    text_.clear();
    isLoading_ = true;
    emit changed();
    try {
        _logFuture = std::make_shared<Read>(loader_());
    } catch (...) {
        _show({});
        return;
    }
    _follow(_logFuture);
}

// Owns a share of the read, so the read lives on when the page goes first.
QCoro::Task<> LogViewerViewModel::_follow(std::shared_ptr<Read> read) {
    const std::shared_ptr<bool> mounted = mounted_;
    QString text;
    try {
        text = co_await *read;
    } catch (...) {
        // A failed read shows as no text; the reader has already said why, if anything.
    }
    if (*mounted && _logFuture == read) {
        _show(withoutTerminalSequences(std::move(text)));
    }
}

void LogViewerViewModel::_show(QString text) {
    text_ = std::move(text);
    isLoading_ = false;
    _logFuture.reset();
    emit changed();
}

}  // namespace quorv::app
