// Counts the paint events of a widget.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace voxtal::test {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace voxtal::test
