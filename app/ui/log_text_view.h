#pragma once

#include <QtQml/qqmlregistration.h>
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringView>

#include <compare>
#include <vector>

namespace quorv::app {

// Where each line of a text starts, found in one pass. Lines end at '\n'; a '\r' right before it
// belongs to the line break, not to the line. A text always has at least one (maybe empty) line.
class LogLineIndex {
public:
    LogLineIndex() = default;
    explicit LogLineIndex(QStringView text);

    int lineCount() const { return int(starts_.size()); }
    qsizetype start(int line) const { return starts_[size_t(line)]; }
    // The line's length without its line break.
    qsizetype length(int line) const { return lengths_[size_t(line)]; }
    // The line with the most characters (not necessarily the widest on screen).
    int longestLine() const { return longestLine_; }

private:
    std::vector<qsizetype> starts_{0};
    std::vector<qsizetype> lengths_{0};
    int longestLine_ = 0;
};

// A place in the text: a line and a column in UTF-16 units within that line.
struct LogTextPosition {
    int line = 0;
    qsizetype column = 0;
    auto operator<=>(const LogTextPosition&) const = default;
};

// Read-only plain text for very large logs: keeps the text and its line index and paints only the
// lines in view, unwrapped, in the system's monospaced font. A text layout of the whole document
// (TextEdit) costs seconds and hundreds of MB at 50 MiB; this costs one pass over the text.
// Scrolls itself (wheel, keys, auto-scroll while selecting) and exposes the scroll position so
// that scroll bars can follow and drive it. Selection and copy work like a selectable label.
class LogTextView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal contentX READ contentX WRITE setContentX NOTIFY contentXChanged)
    Q_PROPERTY(qreal contentY READ contentY WRITE setContentY NOTIFY contentYChanged)
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY contentWidthChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentHeightChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY textChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight NOTIFY fontChanged)
    Q_PROPERTY(QFont font READ font NOTIFY fontChanged)
    Q_PROPERTY(int fontPixelSize READ fontPixelSize WRITE setFontPixelSize NOTIFY fontChanged)
    Q_PROPERTY(qreal padding READ padding WRITE setPadding NOTIFY paddingChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorsChanged)
    Q_PROPERTY(
        QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY colorsChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(int autoScrollInterval READ autoScrollInterval WRITE setAutoScrollInterval NOTIFY
                   autoScrollIntervalChanged)

public:
    explicit LogTextView(QQuickItem* parent = nullptr);
    ~LogTextView() override;

    QString text() const { return text_; }
    // A new text starts unselected at the top.
    void setText(const QString& text);
    const LogLineIndex& lines() const { return index_; }
    int lineCount() const { return index_.lineCount(); }
    QStringView line(int line) const;

    qreal contentX() const { return contentX_; }
    qreal contentY() const { return contentY_; }
    // Both are clamped to the content.
    void setContentX(qreal x);
    void setContentY(qreal y);
    qreal contentWidth() const;
    qreal contentHeight() const;

    QFont font() const { return font_; }
    qreal lineHeight() const { return lineHeight_; }
    int fontPixelSize() const { return font_.pixelSize(); }
    void setFontPixelSize(int size);
    qreal padding() const { return padding_; }
    void setPadding(qreal padding);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor selectionColor() const { return selectionColor_; }
    void setSelectionColor(const QColor& color);
    int autoScrollInterval() const { return autoScrollInterval_; }
    void setAutoScrollInterval(int ms);

    // The position under a point of the item, clamped to the text.
    LogTextPosition positionAt(QPointF point) const;
    // The x of a column on its line, in content coordinates without the padding.
    qreal xOf(LogTextPosition position) const;

    bool hasSelection() const { return anchor_ != cursor_; }
    LogTextPosition selectionStart() const { return std::min(anchor_, cursor_); }
    LogTextPosition selectionEnd() const { return std::max(anchor_, cursor_); }
    // Both ends are clamped to the text; the anchor stays when the cursor moves.
    void select(LogTextPosition anchor, LogTextPosition cursor);
    Q_INVOKABLE QString selectedText() const;
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselect();
    // Puts the selected text on the clipboard; nothing without a selection.
    Q_INVOKABLE void copy();

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void contentXChanged();
    void contentYChanged();
    void contentWidthChanged();
    void contentHeightChanged();
    void fontChanged();
    void paddingChanged();
    void colorsChanged();
    void selectionChanged();
    void autoScrollIntervalChanged();
    // A right click, in item coordinates.
    void contextMenuRequested(qreal x, qreal y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    qsizetype offsetOf(LogTextPosition position) const;
    LogTextPosition clamped(LogTextPosition position) const;
    qsizetype columnAt(int line, qreal x) const;
    qreal lineWidth(int line) const;
    void moveCursor(LogTextPosition cursor);
    void selectWordAt(LogTextPosition position);
    void dragTo(QPointF point);
    void autoScrollStep();
    bool scrollByKey(const QKeyEvent* event);
    void paintLine(QPainter* painter, int line, qreal y) const;
    void paintSelection(QPainter* painter, int line, qreal y) const;
    void updateFont();
    void widen(qreal width);
    void refresh();

    QString text_;
    LogLineIndex index_;
    QFont font_;
    qreal lineHeight_ = 0;
    qreal padding_ = 8;
    qreal contentX_ = 0;
    qreal contentY_ = 0;
    // The widest line measured so far: lines are measured when they come into view.
    qreal widestLine_ = 0;
    QColor color_{0x21, 0x21, 0x21};
    QColor selectionColor_{0xB3, 0xD4, 0xFC};
    LogTextPosition anchor_;
    LogTextPosition cursor_;
    bool selecting_ = false;
    QPointF dragPoint_;
    QBasicTimer autoScroll_;
    int autoScrollInterval_ = 30;
};

}  // namespace quorv::app
