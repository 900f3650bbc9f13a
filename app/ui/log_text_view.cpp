/*
 * Shows a large log text in a painted Qt Quick item, with wrapping, scrolling, selection and
 * copying. setText builds a LogLineIndex of each line's start and length. LogRows then records
 * each line's first row at the current wrap width, counted in time slices driven by a
 * zero-interval timer so a huge text does not stall frames. Only lines in view are split into row
 * starts, which are cached in rowCache_ and pruned on each paint. row(), positionAt() and
 * columnAt() map between rows, pixels and (line, column) positions measured with the painting
 * font. Selection is an anchor and a cursor, both clamped to the text, and a drag past the top or
 * bottom edge scrolls on a timer.
 */
#include "app/ui/log_text_view.h"

#include <QClipboard>
#include <QCursor>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace quorv::app {
namespace {

constexpr int kDefaultPixelSize = 12;
// Counting rows between frames: a slice's time, and how many lines go between looks at the clock.
constexpr auto kCountSlice = std::chrono::milliseconds(4);
// The clock is read only on lines whose index is a multiple of 64, which keeps the deadline checks
// cheap.
constexpr int kLinesPerLook = 64;
constexpr qreal kWheelLines = 3;
constexpr float kUnknown = -1;

// Word characters for double-click selection: letters, digits and underscore; "conn_id42" is taken
// whole, while "a-b" stops at the hyphen.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

QFont defaultFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(kDefaultPixelSize);
    return font;
}

// Wraps the view's characters without copying; the result is used only at once for measuring or
// drawing while text_ is unchanged.
QString rawString(QStringView view) {
    return QString::fromRawData(view.data(), view.size());
}

}  // namespace

// Splits on '\n' and drops one '\r' before it. A trailing newline yields a final empty line, and
// empty text yields one empty line. For "ab\r\ncd\n" the starts are 0, 4, 7 and the lengths 2, 2,
// 0.
LogLineIndex::LogLineIndex(QStringView text) {
    starts_.clear();
    lengths_.clear();
    // Reserves room for about one line per 64 characters.
    starts_.reserve(size_t(text.size() / 64 + 1));
    lengths_.reserve(size_t(text.size() / 64 + 1));
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        qsizetype length = (end < 0 ? text.size() : end) - start;
        // The end > start test keeps an empty line from looking at the character before its own
        // start.
        if (end > start && text[end - 1] == u'\r') {
            --length;
        }
        starts_.push_back(start);
        lengths_.push_back(length);
        if (end < 0) {
            break;
        }
        start = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------

LogCharWidths::LogCharWidths(const QFont& font) : metrics_(font), basic_(0x10000, kUnknown) {}

// Width of the character at `at`, with a valid surrogate pair taken as one character; size
// receives 1 or 2, and the width is cached by code point in others_ after its first measurement.
qreal LogCharWidths::pair(QStringView text, qsizetype at, qsizetype* size) const {
    const bool whole =
        at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate();
    *size = whole ? 2 : 1;
    const char32_t code =
        whole ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
    const auto known = others_.find(code);
    if (known != others_.end()) {
        return known->second;
    }
    const float width = float(metrics_.horizontalAdvance(text.mid(at, *size).toString()));
    others_.emplace(code, width);
    return width;
}

// Measures a character and stores the width under its first UTF-16 unit; basic_ has one slot for
// each of the 0x10000 unit values, and kUnknown marks those not measured yet.
qreal LogCharWidths::measure(QStringView character) const {
    const float width = float(metrics_.horizontalAdvance(character.toString()));
    basic_[character[0].unicode()] = width;
    return width;
}

// ---------------------------------------------------------------------------------------------

int LogRows::lineOfRow(int row) const {
    const auto after = std::upper_bound(firstRows_.begin(), firstRows_.end(), row);
    return int(after - firstRows_.begin()) - 1;
}

// ---------------------------------------------------------------------------------------------

LogTextView::LogTextView(QQuickItem* parent)
    : QQuickPaintedItem(parent), font_(defaultFont()), widths_(font_) {
    // The right button is accepted too, for the context menu.
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setActiveFocusOnTab(true);
    setAntialiasing(true);
#if QT_CONFIG(cursor)
    setCursor(Qt::IBeamCursor);
#endif
    // lineHeight_ must be set before the first rewrap counts rows.
    updateFont();
    rewrap(0);
}

LogTextView::~LogTextView() = default;

void LogTextView::setText(const QString& text) {
    // Same shared data means the same text, so scroll and selection are kept; an equal string
    // built separately still resets them.
    if (text.isSharedWith(text_)) {
        return;
    }
    text_ = text;
    // Selection and scroll are reset because old positions refer to the old text.
    index_ = LogLineIndex(text_);
    anchor_ = cursor_ = {};
    selecting_ = false;
    autoScroll_.stop();
    contentY_ = 0;
    rewrap(0);
    emit textChanged();
    emit contentYChanged();
    emit selectionChanged();
    update();
}

QStringView LogTextView::line(int line) const {
    return QStringView(text_).mid(index_.start(line), index_.length(line));
}

void LogTextView::setContentY(qreal y) {
    // The range is 0 to max(0, contentHeight - height); content 500 px tall in a 200 px view
    // scrolls from 0 to 300, and shorter content stays at 0.
    y = std::clamp(y, qreal(0), std::max(qreal(0), contentHeight() - height()));
    if (y == contentY_) {
        return;
    }
    contentY_ = y;
    emit contentYChanged();
    update();
}

qreal LogTextView::contentHeight() const {
    // Rows not counted yet are missing here, so the height grows while counting continues.
    return rowCount() * lineHeight_ + 2 * padding_;
}

void LogTextView::setFontPixelSize(int size) {
    if (size <= 0 || size == font_.pixelSize()) {
        return;
    }
    // The top line is taken from the old rows and restored after rewrap; widths_ is rebuilt
    // because its cached widths belong to the old font. Sizes of zero or less are ignored.
    const int top = rows_.lineOfRow(firstRowInView());
    font_.setPixelSize(size);
    widths_ = LogCharWidths(font_);
    updateFont();
    emit fontChanged();
    rewrap(top);
    setContentY(firstRowOf(top) * lineHeight_);
    update();
}

void LogTextView::setPadding(qreal padding) {
    if (padding == padding_) {
        return;
    }
    // Padding changes the wrap width, so the text rewraps with the top line kept in place.
    const int top = rows_.lineOfRow(firstRowInView());
    padding_ = padding;
    emit paddingChanged();
    rewrap(top);
    setContentY(firstRowOf(top) * lineHeight_);
    update();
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

// The font's line spacing with a little room for the taller fallback glyphs (CJK).
void LogTextView::updateFont() {
    // For example, a line spacing of 14.2 gives 15 + 3 = 18 px.
    lineHeight_ = std::ceil(QFontMetricsF(font_).lineSpacing()) + 3;
}

// --- Rows: every line is counted at the width; only lines in view are split into their rows. ---

// Before the item has a width, lines are not wrapped: the rows come again with the width.
qreal LogTextView::wrapWidth() const {
    // A 400 px item with padding 8 wraps at 384; a 10 px item wraps at 1, never at 0 or less.
    const qreal width = this->width() - 2 * padding_;
    return this->width() > 0 ? std::max(width, qreal(1)) : std::numeric_limits<qreal>::infinity();
}

// Counts the rows again at the current width; the line `keep` and a screen below it are counted
// before this returns.
void LogTextView::rewrap(int keep) {
    wrappedAt_ = wrapWidth();
    // Cached row starts belong to the old width.
    rowCache_.clear();
    rows_.clear();
    rows_.reserve(lineCount());
    countRows(keep);
}

// Counts rows until the line `keep` and a screen below it are counted and a slice's time is
// spent; the next slice follows after the events and frames waiting by then.
void LogTextView::countRows(int keep) {
    // Decided before rows are added: if the view reached past the counted content, the new rows
    // show up on screen and need a repaint.
    const bool showsTheEnd = contentY_ + height() > contentHeight();
    // Rows on a screen, plus two for rows cut at the top and bottom.
    const int screen = int(height() / lineHeight_) + 2;
    const QDeadlineTimer slice(kCountSlice);
    for (int line = rows_.lineCount(); line < lineCount(); ++line) {
        // Before the width is known, each line is a single row.
        rows_.add(std::isinf(wrappedAt_) ? 1 : logRowCount(this->line(line), wrappedAt_, widths_));
        // All four conditions must hold to stop, so `keep` and a screen below it are always
        // counted, however long that takes.
        if (line % kLinesPerLook == 0 && line > keep &&
            rows_.rowCount() > rows_.firstRow(keep) + screen && slice.hasExpired()) {
            break;
        }
    }
    if (allRowsCounted()) {
        counting_.stop();
    } else if (!counting_.isActive()) {
        // A zero-interval timer makes timerEvent continue with countRows(0) after the waiting
        // events, until every line is counted.
        counting_.start(0, this);
    }
    emit contentHeightChanged();
    if (showsTheEnd) {
        update();
    }
}

// Row starts within the line: 0, then each logRowEnd until it reaches the line's end. If logRowEnd
// ends rows every 100 characters, a 250-character line gives {0, 100, 200}. The list is kept until
// the next rewrap or until paint prunes the line.
const std::vector<qsizetype>& LogTextView::rowsOf(int line) const {
    const auto cached = rowCache_.find(line);
    if (cached != rowCache_.end()) {
        return cached->second;
    }
    const QStringView text = this->line(line);
    std::vector<qsizetype> starts{0};
    for (qsizetype start = 0;
         (start = logRowEnd(text, start, wrappedAt_, widths_)) < text.size();) {
        starts.push_back(start);
    }
    return rowCache_.emplace(line, std::move(starts)).first->second;
}

LogTextView::Row LogTextView::row(int index) const {
    const int line = rows_.lineOfRow(index);
    const std::vector<qsizetype>& starts = rowsOf(line);
    // k is the row within its line; the min keeps it inside starts even if the line has more
    // counted rows than starts.
    const size_t k = std::min(size_t(index - rows_.firstRow(line)), starts.size() - 1);
    const bool last = k + 1 == starts.size();
    // A row runs to the next start, or to the line's end for its last row.
    return {line, starts[k], last ? index_.length(line) : starts[k + 1], last};
}

int LogTextView::firstRowInView() const {
    return std::clamp(int((contentY_ - padding_) / lineHeight_), 0, rowCount() - 1);
}

int LogTextView::lastRowInView() const {
    // With contentY 0, padding 4, height 100 and line height 18, (96)/18 gives 5, so rows 0 to 5
    // are in view.
    return std::clamp(int((contentY_ - padding_ + height()) / lineHeight_), 0, rowCount() - 1);
}

// --- Geometry within a row: only the row at hand is measured, shaped as it is painted. ---

qreal LogTextView::advance(const Row& row, qsizetype column) const {
    // Measures the whole prefix from the row's start, shaped as painted, rather than summing
    // single-character widths.
    if (column <= row.from) {
        return 0;
    }
    return QFontMetricsF(font_).horizontalAdvance(
        rawString(line(row.line).mid(row.from, column - row.from)));
}

// The column whose boundary is nearest to x, by bisection over the widths of the row's prefixes:
// glyphs differ in width (CJK against Latin) even in a monospaced font.
qsizetype LogTextView::columnAt(const Row& row, qreal x) const {
    // Left of the text gives the row's start; beyond the row's full width gives its end.
    if (x <= 0 || row.to == row.from) {
        return row.from;
    }
    if (advance(row, row.to) <= x) {
        return row.to;
    }
    qsizetype low = row.from;
    qsizetype high = row.to - 1;
    // Finds the largest column whose advance is at most x; high starts at to - 1 because the row's
    // end is already excluded.
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (advance(row, middle) <= x) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // Picks the nearer of the two boundaries around x: with boundaries at 14 and 21 and x at 19,
    // it takes low + 1 (2 px away against 5).
    qsizetype column = (x - advance(row, low) < advance(row, low + 1) - x) ? low : low + 1;
    // Never between the two halves of a surrogate pair.
    if (column < row.to && line(row.line)[column].isLowSurrogate()) {
        ++column;
    }
    return column;
}

// A line past the last clamps to the end of the last line, so positions below the text mean its
// end; otherwise the column is clamped into its line.
LogTextPosition LogTextView::clamped(LogTextPosition position) const {
    const int line = std::clamp(position.line, 0, lineCount() - 1);
    if (position.line > line) {
        return {line, index_.length(line)};
    }
    return {line, std::clamp(position.column, qsizetype(0), index_.length(line))};
}

// Offsets include the line breaks as stored: in "ab\r\ncd", position (1, 1) is 4 + 1 = 5.
qsizetype LogTextView::offsetOf(LogTextPosition position) const {
    const LogTextPosition at = clamped(position);
    return index_.start(at.line) + at.column;
}

LogTextPosition LogTextView::positionAt(QPointF point) const {
    // Points above the text take row 0; rows not counted yet, or below the text, map to the end of
    // the last counted line.
    const int index = int(std::floor((point.y() + contentY_ - padding_) / lineHeight_));
    if (index >= rowCount()) {
        const int last = rows_.lineCount() - 1;
        return {last, index_.length(last)};
    }
    const Row hit = row(std::max(index, 0));
    return {hit.line, columnAt(hit, point.x() - padding_)};
}

// --- Selection ---

void LogTextView::select(LogTextPosition anchor, LogTextPosition cursor) {
    // Both ends are clamped, so stored positions always address the text; nothing is emitted when
    // they are unchanged.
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
    // Line breaks are copied as they stand in text_, so a "\r\n" stays two characters.
    const qsizetype from = offsetOf(selectionStart());
    return text_.mid(from, offsetOf(selectionEnd()) - from);
}

void LogTextView::selectAll() {
    const int last = lineCount() - 1;
    select({0, 0}, {last, index_.length(last)});
}

void LogTextView::deselect() {
    // Collapses the selection at the cursor.
    select(cursor_, cursor_);
}

void LogTextView::copy() {
    if (hasSelection()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

// Grows over word characters on both sides of the column. On a non-word character it selects just
// that one, such as a space; at a line's end after a non-word character it selects nothing.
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
    // Takes focus and reports the point in item coordinates for the menu; the selection is left
    // unchanged.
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
    // Shift keeps the existing anchor and extends the selection to the point.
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
    // The release point is applied before the drag ends.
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
    // Ending the drag keeps the following moves from overwriting the word selection.
    selecting_ = false;
    autoScroll_.stop();
    selectWordAt(positionAt(event->position()));
    event->accept();
}

// Above or below the text while dragging, it scrolls on its own until the pointer comes back.
void LogTextView::dragTo(QPointF point) {
    dragPoint_ = point;
    moveCursor(positionAt(point));
    // Only the vertical position counts; a pointer beside the text keeps ordinary tracking.
    const bool outside = point.y() < 0 || point.y() > height();
    if (selecting_ && outside && !autoScroll_.isActive()) {
        autoScroll_.start(autoScrollInterval_, this);
    } else if (!outside) {
        autoScroll_.stop();
    }
}

void LogTextView::autoScrollStep() {
    const qreal y = dragPoint_.y();
    // beyond is negative above the item, positive below it and 0 inside. Each step moves at least
    // half a line: with line height 18, a pointer 3 px below scrolls 9 px and one 40 px above
    // scrolls 40 px up.
    const qreal beyond = y < 0 ? y : (y > height() ? y - height() : 0);
    if (beyond != 0) {
        setContentY(contentY_ + std::copysign(std::max(std::abs(beyond), lineHeight_ / 2), beyond));
    }
    // The cursor follows the scroll even when the pointer stays still.
    moveCursor(positionAt(dragPoint_));
}

void LogTextView::timerEvent(QTimerEvent* event) {
    // Both QBasicTimers deliver here and are told apart by id.
    if (event->timerId() == autoScroll_.timerId()) {
        autoScrollStep();
        return;
    }
    if (event->timerId() == counting_.timerId()) {
        countRows(0);
        return;
    }
    QQuickPaintedItem::timerEvent(event);
}

void LogTextView::wheelEvent(QWheelEvent* event) {
    // Without a pixel delta, one notch of 120 units scrolls three lines, which is 54 px at a line
    // height of 18; a positive delta scrolls up.
    const qreal delta = event->pixelDelta().isNull()
                            ? event->angleDelta().y() / 120.0 * kWheelLines * lineHeight_
                            : event->pixelDelta().y();
    if (delta == 0) {
        // Sideways: the rows already fit the width.
        event->ignore();
        return;
    }
    setContentY(contentY_ - delta);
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
    // A page step is the view height less one line, but never below one line, so one line stays in
    // view across the step.
    const qreal page = std::max(lineHeight_, height() - lineHeight_);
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
        case Qt::Key_Home:
            setContentY(0);
            return true;
        case Qt::Key_End:
            // setContentY clamps this to the last scroll position.
            setContentY(contentHeight());
            return true;
        default:
            return false;
    }
}

// A new width wraps the text again; the line at the top stays at the top.
void LogTextView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    // The top line is read from the current rows, before rewrap replaces them.
    const int top = rows_.lineOfRow(firstRowInView());
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    qreal y = contentY_;
    if (wrapWidth() != wrappedAt_) {
        rewrap(top);
        y = firstRowOf(top) * lineHeight_;
    }
    // Clamped even when the width is unchanged, because a new height changes the largest scroll
    // position.
    setContentY(y);
    update();
}

// --- Painting ---

void LogTextView::paint(QPainter* painter) {
    painter->setFont(font_);
    painter->setPen(color_);
    const int first = firstRowInView();
    const int last = lastRowInView();
    const int firstLine = rows_.lineOfRow(first);
    const int lastLine = rows_.lineOfRow(last);
    // Keeps cached row starts only for lines now in view, so the cache stays bounded by the
    // screen.
    std::erase_if(rowCache_, [&](const auto& entry) {
        return entry.first < firstLine || entry.first > lastLine;
    });
    for (int index = first; index <= last; ++index) {
        const Row current = row(index);
        const qreal y = padding_ + index * lineHeight_ - contentY_;
        if (hasSelection()) {
            // The selection is filled before the text, so the glyphs are drawn over it.
            paintSelection(painter, current, y);
        }
        paintRow(painter, current, y);
    }
}

void LogTextView::paintSelection(QPainter* painter, const Row& row, qreal y) const {
    const LogTextPosition from = selectionStart();
    const LogTextPosition to = selectionEnd();
    if (row.line < from.line || row.line > to.line) {
        return;
    }
    // The selection's columns, limited to this row on its first and last lines.
    const qsizetype left = row.line == from.line ? std::max(from.column, row.from) : row.from;
    const qsizetype right = row.line == to.line ? std::min(to.column, row.to) : row.to;
    // A selected line break shows as a space-wide mark after the line's last row.
    const bool lineBreak = row.last && row.line < to.line;
    // An empty span draws nothing unless it ends with a selected line break, as when a selection
    // starts at the end of one line and runs into the next.
    if (left > right || (left == right && !lineBreak)) {
        return;
    }
    const qreal x = advance(row, left);
    qreal end = advance(row, right);
    if (lineBreak) {
        end += QFontMetricsF(font_).horizontalAdvance(u' ');
    }
    painter->fillRect(QRectF(padding_ + x, y, end - x, lineHeight_), selectionColor_);
}

void LogTextView::paintRow(QPainter* painter, const Row& row, qreal y) const {
    if (row.to == row.from) {
        return;
    }
    const QFontMetricsF metrics(font_);
    // Centres the text in the row: with line height 18, font height 14 and ascent 11, the baseline
    // is y + 2 + 11.
    const qreal baseline = y + (lineHeight_ - metrics.height()) / 2 + metrics.ascent();
    painter->drawText(QPointF(padding_, baseline),
                      rawString(line(row.line).mid(row.from, row.to - row.from)));
}

}  // namespace quorv::app
