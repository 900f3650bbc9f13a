/*
 * Paints the application icon itself, one pixmap per listed size, and caches each one in the
 * engine the first time it is asked for. A request is clamped to 256 px and made square by
 * actualSize, then sizeFor rounds it up to the next listed size, and paintIcon draws that size on
 * a 64-unit grid. A size that falls between two listed sizes is scaled down from the larger one.
 * paint() goes through pixmap(), so both paths share the cache, and a clone copies the cache.
 */
#include "host/window/application_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <map>

namespace quorv::host {
namespace {

constexpr int kLargest = 256;
constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, kLargest};

// One size of the icon: the ring and the stroke stay whole pixels wide, so that 16 px is as
// sharp as 256.
QPixmap paintIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // One unit is a 64th of the edge: at 16 px it is 0.25 px, and at 256 px it is 4 px.
    const qreal unit = size / 64.0;
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, QColor::fromRgba(0xFF6BBF7A));
    gradient.setColorAt(1, QColor::fromRgba(0xFF4A8C5C));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(unit, unit, size - 2 * unit, size - 2 * unit));
    // The stroke is six units rounded to whole pixels: 16 px gives round(1.5) = 2, and 256 px
    // gives 24. The 1.5 floor only matters below 16 px.
    const qreal stroke = std::max(1.5, std::round(6 * unit));
    painter.setPen(QPen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const qreal centre = size / 2.0;
    const qreal radius = 16 * unit;
    // Qt measures angles in sixteenths of a degree. The arc starts at 120° and sweeps 300°, which
    // leaves a 60° gap at the top for the vertical line. The circle sits 2 units below the centre.
    painter.drawArc(QRectF(centre - radius, centre + 2 * unit - radius, 2 * radius, 2 * radius),
                    120 * 16, 300 * 16);
    painter.drawLine(QPointF(centre, 12 * unit), QPointF(centre, 32 * unit));
    return pixmap;
}

// The smallest listed size that is not smaller than the request (the largest beyond 256).
int sizeFor(const QSize& requested) {
    // The smaller side decides the size: a 30×50 request gives extent 30, which maps to 32.
    const int extent = std::min(requested.width(), requested.height());
    for (const int size : kSizes) {
        if (size >= extent) {
            return size;
        }
    }
    return kLargest;
}

class ApplicationIconEngine : public QIconEngine {
public:
    QIconEngine* clone() const override { return new ApplicationIconEngine(*this); }
    QString key() const override { return QStringLiteral("quorv-application"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int size : kSizes) {
            sizes.append(QSize(size, size));
        }
        return sizes;
    }

    QSize actualSize(const QSize& requested, QIcon::Mode, QIcon::State) override {
        // The result is square and never larger than 256: 300×300 becomes 256×256, and 30×50
        // becomes 30×30.
        const int extent = std::min({requested.width(), requested.height(), kLargest});
        return QSize(extent, extent);
    }

    QPixmap pixmap(const QSize& requested, QIcon::Mode mode, QIcon::State state) override {
        const QSize actual = actualSize(requested, mode, state);
        // A zero or negative size returns a null pixmap before sizeFor, which would otherwise map
        // 0 to 16.
        if (actual.isEmpty()) {
            return {};
        }
        const int size = sizeFor(actual);
        auto found = painted_.find(size);
        if (found == painted_.end()) {
            found = painted_.emplace(size, paintIcon(size)).first;
        }
        // An exact listed size returns the cached pixmap as it is. A request of 30 returns the
        // cached 32 px pixmap scaled down to 30.
        if (size == actual.width()) {
            return found->second;
        }
        return found->second.scaled(actual, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

private:
    std::map<int, QPixmap> painted_;
};

}  // namespace

QIcon applicationIcon() {
    return QIcon(new ApplicationIconEngine);
}

}  // namespace quorv::host
