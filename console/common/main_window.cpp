/*
 * Reads a node's key or image key from column 0's data roles; a null node gives an empty string.
 */
#include "console/common/main_window.h"

namespace watchmere {

QString NodeKey(const QTreeWidgetItem* node) {
    return node != nullptr ? node->data(0, kNodeKeyRole).toString() : QString();
}

QString NodeImage(const QTreeWidgetItem* node) {
    return node != nullptr ? node->data(0, kNodeImageRole).toString() : QString();
}

}  // namespace watchmere
