#pragma once

#include <QtQml/qqmlregistration.h>
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringView>

#include <compare>
#include <unordered_map>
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

private:
    std::vector<qsizetype> starts_{0};
    std::vector<qsizetype> lengths_{0};
};

// The advance of each character in one font, measured once per character. Monospaced text with
// CJK and emoji fallbacks is neither kerned nor joined, so a run is as wide as the sum of its
// characters: rows can be found for 50 MiB of text without shaping it.
class LogCharWidths {
public:
    explicit LogCharWidths(const QFont& font);

    // The advance of the character at `at`; `size` gets its length (2 for a surrogate pair).
    qreal operator()(QStringView text, qsizetype at, qsizetype* size) const {
        const char16_t c = text[at].unicode();
        if (QChar::isSurrogate(c)) {
            return pair(text, at, size);
        }
        *size = 1;
        const float known = basic_[c];
        return known >= 0 ? known : measure(text.mid(at, 1));
    }

private:
    qreal pair(QStringView text, qsizetype at, qsizetype* size) const;
    qreal measure(QStringView character) const;

    QFontMetricsF metrics_;
    // Advances of the basic plane by code unit, -1 until measured; the rest by code point.
    mutable std::vector<float> basic_;
    mutable std::unordered_map<char32_t, float> others_;
};

// Where the row that starts at `start` ends so that the row is at most `width` wide: after the
// last blank, or beside a CJK character (or an emoji), that fits; else before the first character
// that does not fit. A row holds at least one character and never splits a surrogate pair;
// blanks at a break stay at the end of the row, past the width, as in a word processor.
// `advance(line, i, &size)` gives the width and length of the character at i.
template <typename Advance>
qsizetype logRowEnd(QStringView line, qsizetype start, qreal width, const Advance& advance) {
    qreal x = 0;
    qsizetype lastBreak = start;
    for (qsizetype i = start; i < line.size();) {
        qsizetype size = 1;
        const qreal w = advance(line, i, &size);
        const char16_t c = line[i].unicode();
        if (c == u' ') {
            x += w;
            i += size;
            lastBreak = i;
            continue;
        }
        const bool wide = c >= 0x2E80;
        if (wide && i > start) {
            lastBreak = i;
        }
        if (x + w > width && i > start) {
            return lastBreak > start ? lastBreak : i;
        }
        x += w;
        i += size;
        if (wide) {
            lastBreak = i;
        }
    }
    return line.size();
}

// How many rows a line wraps into at `width` (see logRowEnd); an empty line has one.
template <typename Advance>
int logRowCount(QStringView line, qreal width, const Advance& advance) {
    int rows = 0;
    qsizetype start = 0;
    do {
        start = logRowEnd(line, start, width, advance);
        ++rows;
    } while (start < line.size());
    return rows;
}

// The rows of the lines of a text, counted from the first line on: for each line counted so far,
// the number of rows above it.
class LogRows {
public:
    void clear() { firstRows_.assign(1, 0); }
    void reserve(int lines) { firstRows_.reserve(size_t(lines) + 1); }
    // Counts the next line.
    void add(int rows) { firstRows_.push_back(firstRows_.back() + rows); }

    int lineCount() const { return int(firstRows_.size()) - 1; }
    int rowCount() const { return firstRows_.back(); }
    // For a counted line, or lineCount() for the row after the last.
    int firstRow(int line) const { return firstRows_[size_t(line)]; }
    // The counted line that the row belongs to; the row must exist.
    int lineOfRow(int row) const;

private:
    std::vector<int> firstRows_{0};
};

// A place in the text: a line and a column in UTF-16 units within that line.
struct LogTextPosition {
    int line = 0;
    qsizetype column = 0;
    auto operator<=>(const LogTextPosition&) const = default;
};

// Read-only plain text for very large logs: keeps the text, its line index and the number of rows
// each line wraps into at the item's width, and paints only the rows in view, in the system's
// monospaced font. A text layout of the whole document (TextEdit) costs seconds and hundreds of
// MB at 50 MiB; this costs one pass over the text per width. The rows of the first screen are
// counted at once, the rest in slices between frames: until then the content ends with the last
// line counted. Scrolls itself vertically (wheel, keys, auto-scroll while selecting) and exposes
// the scroll position so that a scroll bar can follow and drive it. Selection and copy work like
// a selectable label.
class LogTextView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal contentY READ contentY WRITE setContentY NOTIFY contentYChanged)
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
    int lineCount() const { return index_.lineCount(); }
    QStringView line(int line) const;

    // Rows on screen: each line wraps at the width less the padding. Of the lines counted so far.
    int rowCount() const { return rows_.rowCount(); }
    bool allRowsCounted() const { return rows_.lineCount() == lineCount(); }
    // For a counted line, or lineCount() for the row after the last.
    int firstRowOf(int line) const { return rows_.firstRow(line); }
    // The columns at which the line's rows start; the first is 0.
    std::vector<qsizetype> rowStarts(int line) const { return rowsOf(line); }

    qreal contentY() const { return contentY_; }
    // Clamped to the content.
    void setContentY(qreal y);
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
    void contentYChanged();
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

private:
    // One row of a line: its columns [from, to), and whether it is the line's last.
    struct Row {
        int line;
        qsizetype from;
        qsizetype to;
        bool last;
    };

    qreal wrapWidth() const;
    const std::vector<qsizetype>& rowsOf(int line) const;
    Row row(int index) const;
    int firstRowInView() const;
    int lastRowInView() const;
    qsizetype offsetOf(LogTextPosition position) const;
    LogTextPosition clamped(LogTextPosition position) const;
    qreal advance(const Row& row, qsizetype column) const;
    qsizetype columnAt(const Row& row, qreal x) const;
    void moveCursor(LogTextPosition cursor);
    void selectWordAt(LogTextPosition position);
    void dragTo(QPointF point);
    void autoScrollStep();
    bool scrollByKey(const QKeyEvent* event);
    void paintRow(QPainter* painter, const Row& row, qreal y) const;
    void paintSelection(QPainter* painter, const Row& row, qreal y) const;
    void updateFont();
    void rewrap(int keep);
    void countRows(int keep);

    QString text_;
    LogLineIndex index_;
    QFont font_;
    LogCharWidths widths_;
    LogRows rows_;
    // The width the rows are counted for.
    qreal wrappedAt_ = -1;
    // Counts the next slice of rows.
    QBasicTimer counting_;
    // Row starts of the lines lately painted or hit, so a long line is split once, not per frame.
    mutable std::unordered_map<int, std::vector<qsizetype>> rowCache_;
    qreal lineHeight_ = 0;
    qreal padding_ = 8;
    qreal contentY_ = 0;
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
