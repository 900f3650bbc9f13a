#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quorv::app {

// The text without terminal control sequences (ESC '[', parameters, a final letter), such as the
// colours of the application's level labels; an ESC that starts no such sequence goes alone.
// Works in place when the text is not shared, so a large log is not copied.
QString withoutTerminalSequences(QString text);

// The log page: reads the merged log text once on creation and again on each reload. Only the
// newest read counts; a read that ends after the page is gone touches nothing.
class LogViewerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool hasText READ hasText NOTIFY changed)

public:
    using Loader = std::function<QCoro::Task<QString>()>;

    // Reads with LoggerService::getAllLogContent.
    explicit LogViewerViewModel(QObject* parent = nullptr);
    explicit LogViewerViewModel(Loader loader, QObject* parent = nullptr);
    ~LogViewerViewModel() override;

    bool isLoading() const { return isLoading_; }
    // As read, less the terminal sequences (the files keep them). Empty while loading and after
    // a read that failed or found nothing.
    QString text() const { return text_; }
    bool hasText() const { return !text_.isEmpty(); }

    Q_INVOKABLE void reload() { _reload(); }
    void _reload();

signals:
    void changed();

private:
    using Read = QCoro::Task<QString>;

    QCoro::Task<> _follow(std::shared_ptr<Read> read);
    void _show(QString text);

    Loader loader_;
    // The read the page waits for; an older one that ends later finds another here.
    std::shared_ptr<Read> _logFuture;
    QString text_;
    bool isLoading_ = false;
    // Cleared on destruction; a read that outlives the page checks it before touching the page.
    std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

}  // namespace quorv::app
