// The routines that several forms of the console share (the console's standard module).
#pragma once

#include <QString>

class QComboBox;
class QWidget;

namespace watchmere {

// Fetches PagerGatewayUrl() + "cmd=10" (20 s request time-out, hourglass pointer), caches its lines
// under keys "0", "1", ... and, when a box is given, fills it from the cache. False after the
// "Attention" message when the fetch fails or answers nothing; nothing is cached then.
bool LoadPagerTypes(QComboBox* box);
// Adds to the box the part after the first "=" of each cached line in key order (the whole line when
// it holds no "="): the fill that the editors and wizards do from a filled cache.
void FillPagerTypes(QComboBox* box);
// True when the tree's root holds a child whose text ends in `name`, compared without case.
bool MonitorNameExists(const QString& name);
// Opens a file or web address with the desktop's handler (the opener program, started without
// waiting); with mustExist a missing file shows "Help File Doesn't Exist In Installed Folder" instead.
// An opener that cannot be found means no handler is installed: that is reported; other failures
// are ignored.
void OpenWithShell(const QString& path, bool mustExist);
// The opener program that OpenWithShell starts with the path as its one argument, searched along
// PATH: "xdg-open" unless a test sets a program of its own.
void SetShellOpener(const QString& program);
// Centres the form on the reference form, or on the screen's available area when reference is null,
// then keeps it inside that area (FitToScreen): a form larger than the reference is never pushed off
// the screen.
void CentreForm(QWidget* form, QWidget* reference);
// Makes a window no larger than its screen's available area (the window manager's frame included,
// once known) and moves it inside that area when it reaches beyond it, in the screen's own pixels at
// any scale; its size takes whole resize steps (screen_fit.h). Forms whose content may be larger than
// that show it in a scroll area (scroll_pane.h).
void FitToScreen(QWidget* form);
// Hides every visible editor of the main window's table (slots 0-4) other than `form`.
void HideOtherForms(QWidget* form);
// Unloads the editors of the table (slots 0-4) and releases the connection object, the entry
// manager and the pager-type cache.
void UnloadAllForms();
// GetPrivateProfileString semantics on `file`, or on AppPath("config.ini") when `file` is empty;
// the value is cut at 299 characters.
QString ReadConfigValue(const QString& section, const QString& key, const QString& defaultValue,
                        const QString& file);

}  // namespace watchmere
