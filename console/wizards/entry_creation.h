// The steps that the add-monitor wizards and the add-monitor dialog share when they create an entry:
// the entry name, the name test with its message, and the creation of the entry with its tree node.
#pragma once

#include <QString>

class QTreeWidgetItem;
class QWidget;

namespace watchmere {

// The text without its leading and trailing blanks (spaces only: other white space is kept, as the
// forms' input rules expect).
QString TrimBlanks(const QString& text);

// The entry name of a new monitor: the plug-in type, " Of ", the name the user gave.
QString EntryName(const QString& type, const QString& name);

// True, after the message name + " already exists in the service list", when the main window's tree
// already holds the entry name (MonitorNameExists: case is ignored).
bool RefuseTakenName(QWidget* owner, const QString& type, const QString& name);

// True, after a message that says why (title "Error"), when `entryName` cannot be a new entry's name:
// a line break, a line that ends an entry or the data file, more than 1023 bytes (stored_text.h).
bool RefuseUnstorableName(QWidget* owner, const QString& entryName);

// Creates the entry in the service (Login of a new ServiceUser named `entryName` on the entry manager;
// an entry that exists already counts as created), adds its node under the main window's root with
// the image type + "_Stop" (a new entry starts disabled) and selects it. When the service cannot be
// reached or refuses the entry, nothing is added: the message "Can not create the monitor " + the
// entry name is shown and the result is null.
QTreeWidgetItem* CreateEntryNode(QWidget* owner, const QString& type, const QString& entryName);

}  // namespace watchmere
