#pragma once

#include <QObject>
#include <QStringList>

#include <mutex>
#include <unordered_set>

// Qt's object hooks, the table debuggers such as GammaRay fill in: Qt calls entry 3 at the end
// of every QObject's construction and entry 4 at the start of its destruction.
extern quintptr qtHookData[];

namespace quorv::app::testing {

// The QObjects made while it lives that are still alive. One at a time.
class LiveObjects {
public:
    LiveObjects() : previousAdd_(qtHookData[kAdd]), previousRemove_(qtHookData[kRemove]) {
        active_ = this;
        qtHookData[kAdd] = reinterpret_cast<quintptr>(&onAdd);
        qtHookData[kRemove] = reinterpret_cast<quintptr>(&onRemove);
    }
    ~LiveObjects() {
        qtHookData[kAdd] = previousAdd_;
        qtHookData[kRemove] = previousRemove_;
        active_ = nullptr;
    }
    LiveObjects(const LiveObjects&) = delete;
    LiveObjects& operator=(const LiveObjects&) = delete;

    // The class names of the objects still alive.
    QStringList survivors() const {
        std::lock_guard lock(mutex_);
        QStringList names;
        for (const QObject* object : alive_) {
            names.append(QString::fromLatin1(object->metaObject()->className()));
        }
        names.sort();
        return names;
    }

private:
    static constexpr int kAdd = 3;
    static constexpr int kRemove = 4;
    using Hook = void (*)(QObject*);

    static void onAdd(QObject* object) {
        {
            std::lock_guard lock(active_->mutex_);
            active_->alive_.insert(object);
        }
        if (active_->previousAdd_ != 0) {
            reinterpret_cast<Hook>(active_->previousAdd_)(object);
        }
    }
    static void onRemove(QObject* object) {
        {
            std::lock_guard lock(active_->mutex_);
            active_->alive_.erase(object);
        }
        if (active_->previousRemove_ != 0) {
            reinterpret_cast<Hook>(active_->previousRemove_)(object);
        }
    }

    static inline LiveObjects* active_ = nullptr;
    quintptr previousAdd_;
    quintptr previousRemove_;
    mutable std::mutex mutex_;
    std::unordered_set<const QObject*> alive_;
};

}  // namespace quorv::app::testing
