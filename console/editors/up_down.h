// An up-down control: two arrow buttons beside a text box (its buddy), sized by the font in use and
// left out of the Tab order (the keyboard types into the box); the box is made as wide as six
// digits. Each arrow writes the stepped
// number into the box (see StepText) and then signals Stepped, also when the text stayed the same: a
// step counts as a change of the box.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace watchmere {

class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QLineEdit* buddy, QWidget* parent);

    QLineEdit* buddy() const { return buddy_; }
    QToolButton* upArrow = nullptr;
    QToolButton* downArrow = nullptr;

signals:
    void Stepped();

private:
    QLineEdit* buddy_;
};

}  // namespace watchmere
