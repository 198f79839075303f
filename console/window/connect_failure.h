// What the main window tells the user when its connection to the service (ConnectService) ends early:
// which step failed, why, as far as the result code and the activation tell (the service not
// registered, this user refused for not being in the administrators' group, the service not starting,
// ssh failing for another machine, in ssh's own words), and what to do about it.
#pragma once

#include <QString>

#include "platform/com/hresult.h"

namespace watchmere {

// The steps of ConnectService that can fail, in their order.
enum class ConnectStep {
    kParameters,    // the parameter store: the data file and log pattern written
    kControl,       // the service's control object created
    kStart,         // its run state started with the stored control password
    kDataObject,    // the data object taken from the service
    kEntryManager,  // the entry manager taken from the service
    kEntryList,     // the entries counted and read
    kEntry,         // one entry that cannot be shown (detail: its name and type)
};

struct ConnectFailure {
    ConnectStep step;
    HRESULT result;
    QString machine;  // the machine whose service the console manages
    QString detail;   // what the activation said beyond the result (ssh's error output), or the entry
    bool inAdminGroup = true;  // the console's user is root or a member of the administrators' group
};

// The message: what failed, why, and what to do, as paragraphs.
QString ConnectFailureText(const ConnectFailure& failure);

}  // namespace watchmere
