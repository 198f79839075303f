// A scroll area for a form's content: where there is room it shows the content whole (it asks for the
// content's full size, never capped as a plain scroll area's request is), where there is not it makes
// do with the room given and scrolls, so a form fits any screen and every control stays reachable.
#pragma once

#include <QScrollArea>

namespace watchmere {

class ScrollPane : public QScrollArea {
    Q_OBJECT
public:
    // Takes `content`, which is resized to the pane's width and height but never below its minimum.
    explicit ScrollPane(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace watchmere
