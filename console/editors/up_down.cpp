#include "console/editors/up_down.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/common/numeric_text.h"

namespace watchmere {

namespace {

// One arrow of the control: as wide as a line of the font in use and two thirds of that high, so two
// stacked arrows are about as high as the text box beside them.
class Arrow : public QToolButton {
public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override {
        const int line = fontMetrics().height();
        return {line, (2 * line + 2) / 3};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

UpDown::UpDown(QLineEdit* buddy, QWidget* parent) : QWidget(parent), buddy_(buddy) {
    // The box shows six digits (its minimum holds one character), and takes no more: the labels
    // beside it get the room.
    buddy_->setFixedWidth(buddy_->minimumSizeHint().width() +
                          QFontMetrics(buddy_->font()).horizontalAdvance(QStringLiteral("00000")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const bool up : {true, false}) {
        auto* arrow = new Arrow(this);
        arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        arrow->setObjectName(up ? QStringLiteral("up") : QStringLiteral("down"));
        arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        arrow->setFocusPolicy(Qt::NoFocus);  // the keyboard types into the box
        layout->addWidget(arrow);
        connect(arrow, &QToolButton::clicked, this, [this, up] {
            buddy_->setText(StepText(buddy_->text(), up));
            emit Stepped();
        });
        (up ? upArrow : downArrow) = arrow;
    }
}

}  // namespace watchmere
