#include "app/ui/log_text_view.h"

#include <QClipboard>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quorv::app {
namespace {

// Lines up to this many characters are drawn whole; longer ones only where they are in view.
constexpr qsizetype kShortLine = 512;
constexpr int kDefaultPixelSize = 12;
constexpr qreal kWheelLines = 3;

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

}  // namespace

LogLineIndex::LogLineIndex(QStringView text) {
    starts_.clear();
    lengths_.clear();
    starts_.reserve(size_t(text.size() / 64 + 1));
    lengths_.reserve(size_t(text.size() / 64 + 1));
    qsizetype start = 0;
    qsizetype longest = -1;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        qsizetype length = (end < 0 ? text.size() : end) - start;
        if (end > start && text[end - 1] == u'\r') {
            --length;
        }
        starts_.push_back(start);
        lengths_.push_back(length);
        if (length > longest) {
            longest = length;
            longestLine_ = lineCount() - 1;
        }
        if (end < 0) {
            break;
        }
        start = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------

LogTextView::LogTextView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setActiveFocusOnTab(true);
    setAntialiasing(true);
#if QT_CONFIG(cursor)
    setCursor(Qt::IBeamCursor);
#endif
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setPixelSize(kDefaultPixelSize);
    updateFont();
}

LogTextView::~LogTextView() = default;

void LogTextView::setText(const QString& text) {
    if (text.isSharedWith(text_)) {
        return;
    }
    text_ = text;
    index_ = LogLineIndex(text_);
    anchor_ = cursor_ = {};
    selecting_ = false;
    autoScroll_.stop();
    widestLine_ = lineWidth(index_.longestLine());
    contentX_ = 0;
    contentY_ = 0;
    emit textChanged();
    emit contentWidthChanged();
    emit contentHeightChanged();
    emit contentXChanged();
    emit contentYChanged();
    emit selectionChanged();
    refresh();
}

QStringView LogTextView::line(int line) const {
    return QStringView(text_).mid(index_.start(line), index_.length(line));
}

void LogTextView::setContentX(qreal x) {
    x = std::clamp(x, qreal(0), std::max(qreal(0), contentWidth() - width()));
    if (x == contentX_) {
        return;
    }
    contentX_ = x;
    emit contentXChanged();
    refresh();
}

void LogTextView::setContentY(qreal y) {
    y = std::clamp(y, qreal(0), std::max(qreal(0), contentHeight() - height()));
    if (y == contentY_) {
        return;
    }
    contentY_ = y;
    emit contentYChanged();
    refresh();
}

qreal LogTextView::contentWidth() const {
    return widestLine_ + 2 * padding_;
}

qreal LogTextView::contentHeight() const {
    return lineCount() * lineHeight_ + 2 * padding_;
}

void LogTextView::setFontPixelSize(int size) {
    if (size <= 0 || size == font_.pixelSize()) {
        return;
    }
    font_.setPixelSize(size);
    updateFont();
    widestLine_ = lineWidth(index_.longestLine());
    emit fontChanged();
    emit contentWidthChanged();
    emit contentHeightChanged();
    setContentY(contentY_);
    refresh();
}

void LogTextView::setPadding(qreal padding) {
    if (padding == padding_) {
        return;
    }
    padding_ = padding;
    emit paddingChanged();
    emit contentWidthChanged();
    emit contentHeightChanged();
    refresh();
}

void LogTextView::setColor(const QColor& color) {
    if (color != color_) {
        color_ = color;
        emit colorsChanged();
        update();
    }
}

void LogTextView::setSelectionColor(const QColor& color) {
    if (color != selectionColor_) {
        selectionColor_ = color;
        emit colorsChanged();
        update();
    }
}

void LogTextView::setAutoScrollInterval(int ms) {
    if (ms != autoScrollInterval_) {
        autoScrollInterval_ = ms;
        emit autoScrollIntervalChanged();
    }
}

// The font's line spacing with a little room for the wider fallback glyphs (CJK).
void LogTextView::updateFont() {
    lineHeight_ = std::ceil(QFontMetricsF(font_).lineSpacing()) + 3;
}

// --- Geometry of the text: only the line at hand is ever measured. ---

qreal LogTextView::xOf(LogTextPosition position) const {
    const LogTextPosition at = clamped(position);
    if (at.column == 0) {
        return 0;
    }
    const QStringView view = line(at.line);
    const QString text = QString::fromRawData(view.data(), view.size());
    return QFontMetricsF(font_).horizontalAdvance(text, int(at.column));
}

qreal LogTextView::lineWidth(int line) const {
    return xOf({line, index_.length(line)});
}

// The column whose boundary is nearest to x, by bisection over the widths of the line's prefixes:
// glyphs differ in width (CJK against Latin) even in a monospaced font.
qsizetype LogTextView::columnAt(int line, qreal x) const {
    const qsizetype length = index_.length(line);
    if (x <= 0 || length == 0) {
        return 0;
    }
    const auto advance = [&](qsizetype column) { return xOf({line, column}); };
    if (advance(length) <= x) {
        return length;
    }
    qsizetype low = 0;
    qsizetype high = length - 1;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (advance(middle) <= x) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    const qreal left = advance(low);
    const qreal right = advance(low + 1);
    qsizetype column = (x - left < right - x) ? low : low + 1;
    // Never between the two halves of a surrogate pair.
    if (column < length && this->line(line)[column].isLowSurrogate()) {
        ++column;
    }
    return column;
}

LogTextPosition LogTextView::clamped(LogTextPosition position) const {
    const int line = std::clamp(position.line, 0, lineCount() - 1);
    if (position.line > line) {
        return {line, index_.length(line)};
    }
    return {line, std::clamp(position.column, qsizetype(0), index_.length(line))};
}

qsizetype LogTextView::offsetOf(LogTextPosition position) const {
    const LogTextPosition at = clamped(position);
    return index_.start(at.line) + at.column;
}

LogTextPosition LogTextView::positionAt(QPointF point) const {
    const qreal y = point.y() + contentY_ - padding_;
    const qreal x = point.x() + contentX_ - padding_;
    const int line = int(std::floor(y / lineHeight_));
    if (line >= lineCount()) {
        const int last = lineCount() - 1;
        return {last, index_.length(last)};
    }
    const int hit = std::max(line, 0);
    return {hit, columnAt(hit, x)};
}

// --- Selection ---

void LogTextView::select(LogTextPosition anchor, LogTextPosition cursor) {
    anchor = clamped(anchor);
    cursor = clamped(cursor);
    if (anchor == anchor_ && cursor == cursor_) {
        return;
    }
    anchor_ = anchor;
    cursor_ = cursor;
    emit selectionChanged();
    update();
}

void LogTextView::moveCursor(LogTextPosition cursor) {
    select(anchor_, cursor);
}

QString LogTextView::selectedText() const {
    const qsizetype from = offsetOf(selectionStart());
    return text_.mid(from, offsetOf(selectionEnd()) - from);
}

void LogTextView::selectAll() {
    const int last = lineCount() - 1;
    select({0, 0}, {last, index_.length(last)});
}

void LogTextView::deselect() {
    select(cursor_, cursor_);
}

void LogTextView::copy() {
    if (hasSelection()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

void LogTextView::selectWordAt(LogTextPosition position) {
    const LogTextPosition at = clamped(position);
    const QStringView text = line(at.line);
    qsizetype start = at.column;
    qsizetype end = at.column;
    while (start > 0 && isWordChar(text[start - 1])) {
        --start;
    }
    while (end < text.size() && isWordChar(text[end])) {
        ++end;
    }
    if (start == end && end < text.size()) {
        ++end;
    }
    select({at.line, start}, {at.line, end});
}

// --- Input ---

void LogTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        forceActiveFocus(Qt::MouseFocusReason);
        emit contextMenuRequested(event->position().x(), event->position().y());
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    const LogTextPosition position = positionAt(event->position());
    if (event->modifiers() & Qt::ShiftModifier) {
        moveCursor(position);
    } else {
        select(position, position);
    }
    selecting_ = true;
    dragPoint_ = event->position();
    event->accept();
}

void LogTextView::mouseMoveEvent(QMouseEvent* event) {
    if (selecting_) {
        dragTo(event->position());
    }
    event->accept();
}

void LogTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (selecting_ && event->button() == Qt::LeftButton) {
        dragTo(event->position());
        selecting_ = false;
        autoScroll_.stop();
    }
    event->accept();
}

void LogTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    selecting_ = false;
    autoScroll_.stop();
    selectWordAt(positionAt(event->position()));
    event->accept();
}

// Past an edge while dragging, the text scrolls on its own until the pointer comes back.
void LogTextView::dragTo(QPointF point) {
    dragPoint_ = point;
    moveCursor(positionAt(point));
    const bool outside = !QRectF(0, 0, width(), height()).contains(point);
    if (selecting_ && outside && !autoScroll_.isActive()) {
        autoScroll_.start(autoScrollInterval_, this);
    } else if (!outside) {
        autoScroll_.stop();
    }
}

void LogTextView::autoScrollStep() {
    const auto overshoot = [this](qreal at, qreal size) -> qreal {
        const qreal beyond = at < 0 ? at : (at > size ? at - size : 0);
        if (beyond == 0) {
            return 0;
        }
        return std::copysign(std::max(std::abs(beyond), lineHeight_ / 2), beyond);
    };
    setContentX(contentX_ + overshoot(dragPoint_.x(), width()));
    setContentY(contentY_ + overshoot(dragPoint_.y(), height()));
    moveCursor(positionAt(dragPoint_));
}

void LogTextView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == autoScroll_.timerId()) {
        autoScrollStep();
        return;
    }
    QQuickPaintedItem::timerEvent(event);
}

void LogTextView::wheelEvent(QWheelEvent* event) {
    QPointF delta = event->pixelDelta().isNull()
                        ? QPointF(event->angleDelta()) / 120.0 * kWheelLines * lineHeight_
                        : QPointF(event->pixelDelta());
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0) {
        delta = QPointF(delta.y(), 0);
    }
    setContentX(contentX_ - delta.x());
    setContentY(contentY_ - delta.y());
    event->accept();
}

void LogTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (!scrollByKey(event)) {
        // Escape and the rest go on to the page.
        event->ignore();
        return;
    }
    event->accept();
}

bool LogTextView::scrollByKey(const QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qreal page = std::max(lineHeight_, height() - lineHeight_);
    const qreal step = 2 * lineHeight_;
    switch (event->key()) {
        case Qt::Key_Up:
            setContentY(contentY_ - lineHeight_);
            return true;
        case Qt::Key_Down:
            setContentY(contentY_ + lineHeight_);
            return true;
        case Qt::Key_PageUp:
            setContentY(contentY_ - page);
            return true;
        case Qt::Key_PageDown:
            setContentY(contentY_ + page);
            return true;
        case Qt::Key_Left:
            setContentX(contentX_ - step);
            return true;
        case Qt::Key_Right:
            setContentX(contentX_ + step);
            return true;
        case Qt::Key_Home:
            control ? setContentY(0) : setContentX(0);
            return true;
        case Qt::Key_End:
            control ? setContentY(contentHeight()) : setContentX(contentWidth());
            return true;
        default:
            return false;
    }
}

void LogTextView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    setContentX(contentX_);
    setContentY(contentY_);
    refresh();
}

// --- Painting ---

void LogTextView::refresh() {
    polish();
    update();
}

void LogTextView::widen(qreal width) {
    if (width > widestLine_) {
        widestLine_ = width;
        emit contentWidthChanged();
    }
}

// On the GUI thread before each frame: lines coming into view may be wider than any seen so far.
void LogTextView::updatePolish() {
    const int first = std::max(0, int((contentY_ - padding_) / lineHeight_));
    const int last =
        std::min(lineCount() - 1, int((contentY_ - padding_ + height()) / lineHeight_));
    for (int i = first; i <= last; ++i) {
        widen(lineWidth(i));
    }
}

void LogTextView::paint(QPainter* painter) {
    painter->setFont(font_);
    painter->setPen(color_);
    const int first = std::max(0, int((contentY_ - padding_) / lineHeight_));
    const int last =
        std::min(lineCount() - 1, int((contentY_ - padding_ + height()) / lineHeight_));
    for (int i = first; i <= last; ++i) {
        const qreal y = padding_ + i * lineHeight_ - contentY_;
        if (hasSelection()) {
            paintSelection(painter, i, y);
        }
        paintLine(painter, i, y);
    }
}

void LogTextView::paintSelection(QPainter* painter, int line, qreal y) const {
    const LogTextPosition from = selectionStart();
    const LogTextPosition to = selectionEnd();
    if (line < from.line || line > to.line) {
        return;
    }
    const qreal left = line == from.line ? xOf(from) : 0;
    // A selected line break shows as a space-wide mark after the line.
    const qreal right =
        line == to.line ? xOf(to) : lineWidth(line) + QFontMetricsF(font_).horizontalAdvance(u' ');
    if (right > left) {
        painter->fillRect(QRectF(padding_ - contentX_ + left, y, right - left, lineHeight_),
                          selectionColor_);
    }
}

void LogTextView::paintLine(QPainter* painter, int line, qreal y) const {
    const QStringView view = this->line(line);
    if (view.isEmpty()) {
        return;
    }
    const QFontMetricsF metrics(font_);
    const qreal baseline = y + (lineHeight_ - metrics.height()) / 2 + metrics.ascent();
    qsizetype first = 0;
    qsizetype last = view.size();
    if (view.size() > kShortLine) {
        const qreal left = contentX_ - padding_;
        first = std::max(qsizetype(0), columnAt(line, left) - 1);
        last = std::min(view.size(), columnAt(line, left + width()) + 1);
    }
    const QStringView part = view.mid(first, last - first);
    painter->drawText(QPointF(padding_ - contentX_ + xOf({line, first}), baseline),
                      QString::fromRawData(part.data(), part.size()));
}

}  // namespace quorv::app
