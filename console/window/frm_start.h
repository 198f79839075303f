// FrmStart, the console's main window: the tree of the local service's monitor entries on the left,
// on the right a frame showing either the list of all entries with their state or the property
// editor of the selected entry; toolbar and menus to add, start, stop and delete entries; a 5 s timer
// that polls the listed entries' results while the list is shown. Closing it asks, has the service
// store the data file and ends the program.
//
// Every call on the service is a blocking COM call on the window thread. The platform's
// pending-request notice ("Wait Please") is left out: nothing on this platform pumps the window's
// events while such a call waits, so there is no user action to answer with it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>

#include "console/common/inet_control.h"
#include "console/common/main_window.h"
#include "console/window/connect_failure.h"
#include "console/window/image_list.h"
#include "console/window/node_tree.h"
#include "interfaces/tallowin.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QSplitterHandle;
class QTimer;
class QToolBar;
class QTreeWidgetItem;

namespace watchmere {

class FrmStart : public QMainWindow, public MainWindow {
    Q_OBJECT
public:
    explicit FrmStart(QWidget* parent = nullptr);
    ~FrmStart() override;

    // The load step before the splash: clears the layout-done flag, reads the machine name and, when
    // the application folder holds "Tallowin.dat", has the service load it.
    void Form_Load();
    // Points the service's data file and log at the application folder, starts the service's run
    // state with the stored control password, takes the data object and the entry manager and fills
    // the tree. The first failing call ends it, keeping what was built; the tree then shows at least
    // its root, and a message box says what failed and what to do (connect_failure.h).
    void ConnectService(const QString& machineName);
    // Shows an editor inside the frame (slot 0 to 5 of the editor table) and refreshes it.
    void ShowEditor(EditorForm* form, int slot);

    // The handlers, callable as the events would call them.
    void TvCtrl_NodeClick(QTreeWidgetItem* node) override;
    void Timer1_Timer();
    void ToolBar_ButtonClick(const QString& key);
    void LstV_ColumnClick(int column);
    void LstV_ItemClick();
    void mnuStart_Click();
    void mnuStop_Click();
    void mnuDelete_Click();
    void mnuNewGablet_Click();
    void mnuNewInkhorn_Click();
    void mnuDovecourt_Click();
    void mnuAbout_Click();
    void mnuhelphelp_Click();
    void mnuFeedback_Click();

    // MainWindow
    QWidget* Widget() override { return this; }
    QTreeWidget* Tree() override { return TvCtrl; }
    QTreeWidgetItem* RootNode() override;
    QTreeWidgetItem* AddEntryNode(const QString& name, const QString& imageKey) override;
    EditorTable& Editors() override { return editors_; }
    InetControl& Inet1() override { return inet1_; }

    // The toolbar button of `key` ("property", "new", "delete", "start", "stop").
    QAction* Button(const QString& key) const;
    // True once the program was ended (the close was confirmed, or the status poll found the
    // service restarted): the window is closed and the running event loops told to leave.
    bool Ended() const { return ended_; }
    bool LayoutDone() const { return layoutDone_; }

    QToolBar* ToolBar = nullptr;
    NodeTree* TvCtrl = nullptr;
    QSplitterHandle* PicScroll = nullptr;  // the strip between tree and frame, which moves
    QScrollArea* Fram = nullptr;           // scrolls an editor larger than it (frame_page.h)
    QTreeWidget* LstV = nullptr;
    QLabel* Img = nullptr;
    QTimer* Timer1 = nullptr;
    const ImageList ImgLstS = MakeImgLstS();
    const ImageList ImageList2 = MakeImageList2();

    QMenu* mnuFile = nullptr;
    QMenu* mnuNew = nullptr;
    QAction* mnuNewGablet = nullptr;
    QAction* mnuNewInkhorn = nullptr;
    QAction* mnuDovecourt = nullptr;
    QAction* mnuDelete = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuControl = nullptr;
    QAction* mnuStop = nullptr;
    QAction* mnuStart = nullptr;
    QMenu* mnuhelp = nullptr;
    QAction* mnuAbout = nullptr;
    QAction* mnuhelphelp = nullptr;
    QAction* mnuFeedback = nullptr;

protected:
    // Form_Resize: the first layout, at the first size change of a window that is not minimized.
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Form_QueryUnload: the quit question, the data file stored, the program ended.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildFrame();
    QTreeWidgetItem* AddRootNode(const QString& machineName);
    void ConnectFailed(ConnectStep step, HRESULT hr, const QString& detail = {});
    void Form_Resize();
    int StartTreeWidth(int wantedRest, int leastRest);
    // The list's four columns (headers only; their widths follow the list's width at a root click).
    void SetListColumns();
    // A list column at its design width, or wider when its header or its rows need more.
    void FitListColumn(int column, int designWidth);
    // Binds the entry of that name on the connection object; on success it becomes the current
    // entry.
    [[nodiscard]] HRESULT BindEntry(const QString& name);
    // Start and Stop: the entry's Status item written, its node's image key changed.
    void SetEntryStatus(bool enable);
    void SetNodeImage(QTreeWidgetItem* node, const QString& imageKey);
    // The picture of a node's image key: the key's own, or the general monitor picture "MonitorItem"
    // for an entry of no type (its name names no plug-in).
    QIcon NodeIcon(const QString& imageKey) const;
    // mnuDelete, mnuStart, mnuStop follow the toolbar buttons "delete", "start", "stop".
    void MenusFollowButtons();
    void ShowWizard(std::unique_ptr<QDialog> wizard);
    void EndProgram();

    std::map<QString, QAction*> buttons_;
    EditorTable editors_;
    InetControl inet1_;
    QSplitter* splitter_ = nullptr;  // the client area: the tree, PicScroll, the frame
    bool layoutDone_ = false;
    bool pollBusy_ = false;
    bool ended_ = false;
};

}  // namespace watchmere
