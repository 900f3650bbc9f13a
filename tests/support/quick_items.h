#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

namespace quorv::app::testing {

// Walks the visual tree by objectName: items a Repeater makes have no QObject parent, and a
// dialog's buttons live in the overlay, not under the page.
inline QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) {
        return from;
    }
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

inline QQuickItem* findItem(const QQuickWindow& window, const char* name) {
    return findItem(window.contentItem(), QString::fromLatin1(name));
}

// Its text property, or empty when there is no such item.
inline QString itemText(QQuickItem* item) {
    return item == nullptr ? QString() : item->property("text").toString();
}

// A click at the item's centre, as a user would tap it; the item must exist.
inline void tapCentre(QQuickWindow& window, QQuickItem* target,
                      Qt::MouseButton button = Qt::LeftButton) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&window, button, {}, centre.toPoint());
}

}  // namespace quorv::app::testing
