#include "console/window/node_tree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace watchmere {

NodeTree::NodeTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The one column is as wide as its longest name; the view scrolls sideways when that is more than
    // its width.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { clicked_ = node; });
}

QTreeWidgetItem* NodeTree::AddNode(QTreeWidgetItem* parent, const QString& text) {
    auto* node = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    node->setText(0, text);
    node->setToolTip(0, text);
    return node;
}

int NodeTree::WidthFor(const QString& text) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.text = text;
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    const QSize item = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    return item.width() + (rootIsDecorated() ? indentation() : 0) + 2 * frameWidth();
}

void NodeTree::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::keyPressEvent(event);
    if (QTreeWidgetItem* now = currentItem(); now != nullptr && now != before) {
        emit NodeChosen(now);
    }
}

void NodeTree::mousePressEvent(QMouseEvent* event) {
    pressedOn_ = currentItem();
    QTreeWidget::mousePressEvent(event);
}

// A click reports its node once it is complete: the node clicked, or, when the button was let go
// elsewhere, the node that the press made current. A press on a node's expand mark chooses nothing.
void NodeTree::mouseReleaseEvent(QMouseEvent* event) {
    clicked_ = nullptr;
    QTreeWidget::mouseReleaseEvent(event);
    QTreeWidgetItem* chosen = clicked_;
    if (chosen == nullptr && currentItem() != pressedOn_) {
        chosen = currentItem();
    }
    clicked_ = nullptr;
    pressedOn_ = nullptr;
    if (chosen != nullptr) {
        emit NodeChosen(chosen);
    }
}

}  // namespace watchmere
