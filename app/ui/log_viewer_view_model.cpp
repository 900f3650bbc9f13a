#include "app/ui/log_viewer_view_model.h"

#include "app/services/logger_service.h"

namespace quorv::app {

LogViewerViewModel::LogViewerViewModel(QObject* parent)
    : LogViewerViewModel(&LoggerService::getAllLogContent, parent) {}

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
        _show(std::move(text));
    }
}

void LogViewerViewModel::_show(QString text) {
    text_ = std::move(text);
    isLoading_ = false;
    _logFuture.reset();
    emit changed();
}

}  // namespace quorv::app
