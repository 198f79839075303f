/*
 * Places the page's children by hand: the list fills the page, the logo sits logoMargin_ above the
 * bottom, and each other non-window child widget, an editor, is stretched from its position to the
 * page's corner but kept at its least size. Show, hide and layout requests of editors reach
 * eventFilter and trigger Refit. Refit sets the page's minimum size to cover every shown editor,
 * then LayOut places all the children again.
 */
#include "console/window/frame_page.h"

#include <QChildEvent>
#include <QEvent>

namespace watchmere {

FramePage::FramePage(QWidget* parent) : QWidget(parent) {}

void FramePage::SetList(QWidget* list) {
    list_ = list;
    LayOut();
}

void FramePage::SetLogo(QWidget* logo, int logoMargin) {
    logo_ = logo;
    logoMargin_ = logoMargin;
    LayOut();
}

bool FramePage::IsEditor(const QObject* child) const {
    return child != list_ && child != logo_ && child->isWidgetType() &&
           !static_cast<const QWidget*>(child)->isWindow();
}

void FramePage::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType()) {
        // Every widget child gets the filter, the list and logo too; eventFilter picks out the
        // editors.
        event->child()->installEventFilter(this);
    } else if (event->removed()) {
        event->child()->removeEventFilter(this);
        // A removed editor may have set the minimum size, so it is worked out again.
        Refit();
    }
}

bool FramePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched->parent() == this && IsEditor(watched) &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
         event->type() == QEvent::LayoutRequest)) {
        Refit();
    }
    return QWidget::eventFilter(watched, event);
}

void FramePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void FramePage::Refit() {
    QSize least(0, 0);
    for (QObject* child : children()) {
        if (!IsEditor(child)) {
            continue;
        }
        const auto* editor = static_cast<QWidget*>(child);
        if (!editor->isHidden()) {
            const QSize size = editor->minimumSizeHint().expandedTo(editor->minimumSize());
            // An editor at (10, 20) needing 300x200 raises the least size to at least 310x220.
            least = least.expandedTo(QSize(editor->x(), editor->y()) + size);
        }
    }
    setMinimumSize(least);
    LayOut();
}

void FramePage::LayOut() {
    if (list_ != nullptr) {
        list_->setGeometry(rect());
    }
    if (logo_ != nullptr) {
        logo_->move(0, height() - logo_->height() - logoMargin_);
    }
    for (QObject* child : children()) {
        if (IsEditor(child)) {
            auto* editor = static_cast<QWidget*>(child);
            const QSize room = size() - QSize(editor->x(), editor->y());
            editor->resize(room.expandedTo(editor->minimumSizeHint()).expandedTo(editor->minimumSize()));
        }
    }
}

}  // namespace watchmere
