/*
 * Test doubles for the detect web view. FakeWebViewController records each create, initialise,
 * load and dispose in a FakeWebLog that it shares with the test, and it fails or stalls when that
 * log asks it to. fakeWebViewDeps wires it into a DetectWebViewDeps with fixed test sites, a short
 * settle delay, an availability check that passes, and optional recorders for copied text and
 * opened URLs. Tests flip the log's switches before or during a run to steer the fakes.
 */
#pragma once

#include <QCoro/QCoroSignal>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include "app/ui/detect_web_view_model.h"
#include "app/utils/errors.h"

namespace quorv::app::testing {

// What the fake web views of one test did; outlives the views, which their models own.
struct FakeWebLog {
    int created = 0;
    int initialized = 0;
    int disposed = 0;
    std::vector<QUrl> loads;
    // When set, initialize throws this text after any hold and before counting the initialisation.
    std::optional<QString> initFailure;
    // When set, loadUrl throws this text and records nothing.
    std::optional<QString> loadFailure;
    // dispose still counts the call before it throws.
    bool disposeFails = false;
    // While set, initialisation waits for release().
    bool holdInitialization = false;
};

class FakeWebViewController : public WebViewController {
    Q_OBJECT

public:
    explicit FakeWebViewController(std::shared_ptr<FakeWebLog> log) : log_(std::move(log)) {
        ++log_->created;
    }

    QCoro::Task<> initialize() override {
        // The local copy keeps the log alive across the suspension even if the controller is
        // destroyed in the meantime.
        const std::shared_ptr<FakeWebLog> log = log_;
        if (log->holdInitialization) {
            // Resumes only when release() emits released.
            co_await qCoro(this, &FakeWebViewController::released);
        }
        if (log->initFailure) {
            throw AppError(*log->initFailure);
        }
        ++log->initialized;
    }
    void loadUrl(const QUrl& url) override {
        if (log_->loadFailure) {
            throw AppError(*log_->loadFailure);
        }
        log_->loads.push_back(url);
    }
    void dispose() override {
        ++log_->disposed;
        if (log_->disposeFails) {
            throw AppError(QStringLiteral("already gone"));
        }
    }

    // Test hooks that raise the controller's own signals, standing in for engine events.
    void release() { emit released(); }
    void report(WebLoadingState state) { emit loadingStateChanged(state); }
    void reportUrl(const QString& url) { emit urlChanged(url); }

signals:
    void released();

private:
    std::shared_ptr<FakeWebLog> log_;
};

inline DetectSites testSites() {
    return {QStringLiteral("https://whoer.test"), QStringLiteral("https://ipinfo.test/"),
            QStringLiteral("https://ping0.test")};
}

// Deps with fake views that record into log; compatible unless told otherwise.
inline DetectWebViewDeps fakeWebViewDeps(std::shared_ptr<FakeWebLog> log,
                                         std::shared_ptr<std::vector<QString>> copied = {},
                                         std::shared_ptr<std::vector<QUrl>> opened = {}) {
    DetectWebViewDeps deps;
    deps.sites = testSites();
    // Kept short so that tests waiting on the settle step finish quickly.
    deps.settleDelay = std::chrono::milliseconds(5);
    deps.isWebViewAvailable = []() -> QCoro::Task<bool> { co_return true; };
    // Each call makes a new fake on the same log, so log->created counts controllers.
    deps.createController = [log]() -> std::unique_ptr<WebViewController> {
        return std::make_unique<FakeWebViewController>(log);
    };
    deps.copyText = [copied](const QString& text) {
        if (copied) {
            copied->push_back(text);
        }
    };
    // Only https URLs count as openable, and openUrl reports success every time.
    deps.canOpenUrl = [](const QUrl& url) { return url.scheme() == QLatin1String("https"); };
    deps.openUrl = [opened](const QUrl& url) {
        if (opened) {
            opened->push_back(url);
        }
        return true;
    };
    return deps;
}

}  // namespace quorv::app::testing
