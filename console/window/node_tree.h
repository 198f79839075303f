// The main window's tree of monitors (TvCtrl): a tree view that reports a node chosen by the user, by
// a click or by the keyboard (arrow keys, Home, End, Page keys, typing a name), as one NodeChosen per
// choice. A node made current from code is not reported. Names longer than the view scroll
// horizontally instead of being cut, and each node carries its whole text as its tooltip.
#pragma once

#include <QTreeWidget>

namespace watchmere {

class NodeTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit NodeTree(QWidget* parent);

    // Adds a node under `parent` (the tree itself when null) with `text` as its text and tooltip.
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text);
    // The view's width that shows a top-level node of `text` with an icon whole, in the font in use.
    int WidthFor(const QString& text);

signals:
    void NodeChosen(QTreeWidgetItem* node);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTreeWidgetItem* pressedOn_ = nullptr;  // the current node when the button went down
    QTreeWidgetItem* clicked_ = nullptr;    // the node of the click that the release completed
};

}  // namespace watchmere
