#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

#include <QCoro/QCoroTask>

namespace quorv::app {

// The loading states an embedded web view reports.
enum class WebLoadingState { none, loading, navigationCompleted };

// One embedded web view: initialised once, then told which URL to load; it reports URL changes
// and loading states. Disposal releases the view.
class WebViewController : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QCoro::Task<> initialize() = 0;
    // Starts a load; throws when it cannot even start.
    virtual void loadUrl(const QUrl& url) = 0;
    virtual void dispose() = 0;

signals:
    void urlChanged(const QString& url);
    void loadingStateChanged(quorv::app::WebLoadingState state);
};

// The controller of a web view item in the scene: the scene makes the item once this controller
// exists, attaches it, binds its URL to requestedUrl and reports its loading changes back. When
// the scene cannot make the item it says so, and the initialisation fails at once.
class QuickWebViewController : public WebViewController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the detect view")
    Q_PROPERTY(QUrl requestedUrl READ requestedUrl NOTIFY requestedUrlChanged)
    Q_PROPERTY(bool disposed READ disposed NOTIFY disposedChanged)

public:
    // The item has this long to appear before the initialisation fails.
    explicit QuickWebViewController(
        std::chrono::milliseconds attachTimeout = std::chrono::seconds(20),
        QObject* parent = nullptr);

    QCoro::Task<> initialize() override;
    void loadUrl(const QUrl& url) override;
    void dispose() override;

    QUrl requestedUrl() const { return requestedUrl_; }
    bool disposed() const { return disposed_; }
    bool isAttached() const { return attached_; }

    // Called by the scene.
    Q_INVOKABLE void attach();
    // The scene could not make the web view item; reason: what went wrong.
    Q_INVOKABLE void fail(const QString& reason);
    // status: the web view's load status (0 started, 1 stopped, 2 succeeded, 3 failed).
    Q_INVOKABLE void reportLoadStatus(int status);
    Q_INVOKABLE void reportUrl(const QUrl& url);

signals:
    void requestedUrlChanged();
    // The same URL again: the scene reloads the page.
    void reloadRequested();
    void disposedChanged();
    // The item was attached (failure empty) or could not be made.
    void settled(const QString& failure);

private:
    std::chrono::milliseconds attachTimeout_;
    QUrl requestedUrl_;
    bool attached_ = false;
    QString failure_;
    bool disposed_ = false;
};

}  // namespace quorv::app
