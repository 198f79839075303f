// What the console's forms need of the main window (FrmStart, in window/): its tree of monitors, its
// node click, its editor table and its transfer control. The wizards and the module routines reach it
// through State().mainWindow, so they do not depend on the window's own library.
#pragma once

#include <QPointer>
#include <QString>
#include <QTreeWidgetItem>
#include <Qt>
#include <array>

class QTreeWidget;
class QWidget;

namespace watchmere {

class EditorForm;
class InetControl;

// A tree node's key ("g" root, "m" + entry name) and image key (the type, or type + "_Stop") are held
// in these item data roles of column 0; the text is the item's text.
inline constexpr int kNodeKeyRole = Qt::UserRole;
inline constexpr int kNodeImageRole = Qt::UserRole + 1;

QString NodeKey(const QTreeWidgetItem* node);
QString NodeImage(const QTreeWidgetItem* node);

// The six slots of the editor table: 0 frmGablet, 1 FrmInkhorn, 2 FrmDovecourt, 3-5 empty.
using EditorTable = std::array<QPointer<EditorForm>, 6>;

class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual QWidget* Widget() = 0;
    virtual QTreeWidget* Tree() = 0;  // TvCtrl
    // The tree's first node (the root, key "g"); null before the tree is filled.
    virtual QTreeWidgetItem* RootNode() = 0;
    // Adds a child of the root: key "m" + name, text name, image imageKey; returns it.
    virtual QTreeWidgetItem* AddEntryNode(const QString& name, const QString& imageKey) = 0;
    // The node click handling (binds the entry, shows its editor or the list).
    virtual void TvCtrl_NodeClick(QTreeWidgetItem* node) = 0;
    virtual EditorTable& Editors() = 0;
    virtual InetControl& Inet1() = 0;
};

}  // namespace watchmere
