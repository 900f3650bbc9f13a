/*
 * Links the C++ side of an embedded web view to the QML item that shows it. initialize waits for
 * settled, which attach and fail emit at most once between them, or fails on the timeout; an
 * earlier failure is reported without waiting. loadUrl publishes the URL through requestedUrl, or
 * asks for a reload when it is unchanged. The item's load status and URL come back through
 * reportLoadStatus and reportUrl as loadingStateChanged and urlChanged.
 */
#include "app/ui/web_view_controller.h"

#include <QCoro/QCoroSignal>

#include "app/utils/errors.h"

namespace quorv::app {
namespace {

// The load statuses of the QML web view.
constexpr int kLoadStarted = 0;
constexpr int kLoadStopped = 1;

}  // namespace

QuickWebViewController::QuickWebViewController(std::chrono::milliseconds attachTimeout,
                                               QObject* parent)
    : WebViewController(parent), attachTimeout_(attachTimeout) {}

QCoro::Task<> QuickWebViewController::initialize() {
    // Already attached: settled will not be emitted again, so waiting would only run into the
    // timeout.
    if (attached_) {
        co_return;
    }
    QString failure = failure_;
    if (failure.isEmpty()) {
        // Nothing of this object is touched after the wait: it may be gone by then.
        const auto result = co_await qCoro(this, &QuickWebViewController::settled, attachTimeout_);
        // No value means the timeout ran out before the item attached or failed.
        if (!result.has_value()) {
            throw AppError(QStringLiteral("WebView创建超时"));
        }
        failure = *result;
    }
    if (!failure.isEmpty()) {
        throw AppError(QStringLiteral("WebView创建失败: ") + failure);
    }
}

void QuickWebViewController::attach() {
    if (!attached_ && failure_.isEmpty()) {
        attached_ = true;
        emit settled(QString());
    }
}

void QuickWebViewController::fail(const QString& reason) {
    // The first attach or fail decides; later reports are ignored, so settled fires at most once.
    if (attached_ || !failure_.isEmpty()) {
        return;
    }
    // A blank or whitespace-only reason becomes "unknown error"; any other reason is kept trimmed.
    failure_ = reason.trimmed().isEmpty() ? QStringLiteral("unknown error") : reason.trimmed();
    emit settled(failure_);
}

void QuickWebViewController::loadUrl(const QUrl& url) {
    if (disposed_) {
        throw AppError(QStringLiteral("WebView已释放"));
    }
    if (!url.isValid()) {
        throw AppError(QStringLiteral("无效的URL: ") + url.toString());
    }
    // Setting the same URL would not change the property, so the scene is asked to reload instead.
    if (requestedUrl_ == url) {
        emit reloadRequested();
        return;
    }
    requestedUrl_ = url;
    emit requestedUrlChanged();
}

void QuickWebViewController::dispose() {
    if (!disposed_) {
        disposed_ = true;
        emit disposedChanged();
    }
}

void QuickWebViewController::reportLoadStatus(int status) {
    if (status == kLoadStarted) {
        emit loadingStateChanged(WebLoadingState::loading);
    } else if (status == kLoadStopped) {
        emit loadingStateChanged(WebLoadingState::none);
    } else {
        // Succeeded or failed: either way the navigation is over; a failed page shows its own
        // error in the view.
        emit loadingStateChanged(WebLoadingState::navigationCompleted);
    }
}

void QuickWebViewController::reportUrl(const QUrl& url) {
    emit urlChanged(url.toString());
}

}  // namespace quorv::app
