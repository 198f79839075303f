#include "console/common/form_layout.h"

#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>

namespace watchmere {

QSize FormSize(QWidget* form, QSize design) {
    form->ensurePolished();  // the style's sizes, also before the form is first shown
    // Parts not shown yet (a tab page never opened) keep what their layouts measured when they were
    // made; every control is measured again, so the fonts and style in use count everywhere.
    for (QWidget* control : form->findChildren<QWidget*>()) {
        control->updateGeometry();
    }
    for (QLayout* layout : form->findChildren<QLayout*>()) {
        layout->invalidate();
    }
    QLayout* layout = form->layout();
    QSize size =
        design.expandedTo(layout != nullptr ? layout->totalSizeHint().expandedTo(layout->totalMinimumSize())
                                            : form->sizeHint().expandedTo(form->minimumSizeHint()));
    if (layout != nullptr && layout->hasHeightForWidth()) {
        size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    }
    return size;
}

void KeepRoomForText(QLineEdit* box) {
    const QFontMetrics metrics(box->font());
    box->setMinimumWidth(box->minimumSizeHint().width() + kShownCharacters * metrics.averageCharWidth());
}

void SetTabChain(const std::vector<QWidget*>& order) {
    for (std::size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

}  // namespace watchmere
