#include "console/common/scroll_pane.h"

#include <QEvent>

namespace watchmere {

ScrollPane::ScrollPane(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls inside; scrolling follows the focus.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setWidget(content);
    // The form's own background shows through: the pane draws none of its own.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
}

QSize ScrollPane::sizeHint() const {
    const QWidget* content = widget();
    if (content == nullptr) {
        return QScrollArea::sizeHint();
    }
    const int frame = 2 * frameWidth();
    return content->sizeHint().expandedTo(content->minimumSizeHint()) + QSize(frame, frame);
}

// The content's least size is known once its layout has run (a page of a tab that was never shown has
// none before): the content is then sized again, never below that size, and the scroll bars follow.
bool ScrollPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
        setWidgetResizable(true);
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace watchmere
