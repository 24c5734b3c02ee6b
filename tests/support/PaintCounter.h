// Counts the events of one type that an object receives, paint events of a widget among them.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace voxtal::test {

class EventCounter : public QObject {
public:
    EventCounter(QObject* o, QEvent::Type type) : type_(type) { o->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++count;
        return false;
    }

private:
    QEvent::Type type_;
};

class PaintCounter : public EventCounter {
public:
    explicit PaintCounter(QWidget* w) : EventCounter(w, QEvent::Paint) {}
};

}  // namespace voxtal::test
