// The inside of the main window's frame (Fram): the entry list fills it, the logo stands at its bottom
// left under everything else, and an editor shown in it fills it from the editor's own position.
// Where the shown editor needs more room than the frame has, the page keeps the editor's least size
// and the frame scrolls, so every control of the editor stays reachable.
#pragma once

#include <QWidget>

namespace watchmere {

class FramePage : public QWidget {
    Q_OBJECT
public:
    explicit FramePage(QWidget* parent = nullptr);

    // The list that fills the page and the logo at its bottom left, `logoMargin` above the bottom.
    void SetList(QWidget* list);
    void SetLogo(QWidget* logo, int logoMargin);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsEditor(const QObject* child) const;
    // The page's least size follows the editors shown; then every child is placed.
    void Refit();
    void LayOut();

    QWidget* list_ = nullptr;
    QWidget* logo_ = nullptr;
    int logoMargin_ = 0;
};

}  // namespace watchmere
