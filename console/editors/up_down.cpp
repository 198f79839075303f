#include "console/editors/up_down.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/editors/numeric_text.h"

namespace watchmere {

UpDown::UpDown(QLineEdit* buddy, QWidget* parent) : QWidget(parent), buddy_(buddy) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const bool up : {true, false}) {
        auto* arrow = new QToolButton(this);
        arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        arrow->setObjectName(up ? QStringLiteral("up") : QStringLiteral("down"));
        arrow->setFixedSize(16, 10);
        layout->addWidget(arrow);
        connect(arrow, &QToolButton::clicked, this, [this, up] {
            buddy_->setText(StepText(buddy_->text(), up));
            emit Stepped();
        });
        (up ? upArrow : downArrow) = arrow;
    }
}

}  // namespace watchmere
