/*
 * Builds the text that the main window shows when its connection to the service fails. Whether the
 * machine is remote is decided once, and both halves of the message use it. WhatFailed picks its
 * sentence by the failed step alone. WhyAndWhatToDo tests the result code against a fixed order of
 * cases and uses the first one that matches, so the order of its checks decides which explanation
 * wins.
 */
#include "console/window/connect_failure.h"

#include "platform/base/admin_group.h"
#include "platform/com/activation.h"
#include "platform/com/hresult.h"

namespace watchmere {

namespace {

// The registry's errors (REGDB_E_*: a missing key, a class not registered) and the activation's for a
// class or application it does not know.
bool NotRegistered(HRESULT result) {
    // The cast to an unsigned value makes the mask work on the raw bit pattern. Clearing the low
    // four bits means all sixteen codes from 0x80040150 to 0x8004015F match.
    const auto code = static_cast<quint32>(result);
    return (code & 0xFFFFFFF0u) == 0x80040150u || result == CO_E_CLASSSTRING || result == CO_E_APPNOTFOUND;
}

// The two object-fetching steps share one sentence. For a remote machine it names the machine,
// which is how "on far.example.org" reaches the text.
QString WhatFailed(const ConnectFailure& failure, bool remote) {
    switch (failure.step) {
        case ConnectStep::kParameters:
            return QStringLiteral(
                "The console could not point the service's data file and log at its folder.");
        case ConnectStep::kControl:
            return QStringLiteral("The console could not reach the Tallowin service to start it.");
        case ConnectStep::kStart:
            return QStringLiteral("The Tallowin service did not start monitoring.");
        case ConnectStep::kDataObject:
        case ConnectStep::kEntryManager:
            return remote ? QStringLiteral("The console could not reach the Tallowin service on %1.")
                                .arg(failure.machine)
                          : QStringLiteral("The console could not reach the Tallowin service.");
        case ConnectStep::kEntryList:
            return QStringLiteral("The console could not read the service's list of monitors.");
        case ConnectStep::kEntry:
            return QStringLiteral("The monitor %1 cannot be shown, nor the monitors listed after it.")
                .arg(failure.detail);
    }
    // Reached only for a step value outside the enum. The message then begins with the blank-line
    // separator.
    return {};
}

// Why, and what to do, as two paragraphs.
QString WhyAndWhatToDo(const ConnectFailure& failure, bool remote) {
    const HRESULT result = failure.result;
    // Tested first because an entry's failure reads the same whatever its result code is.
    if (failure.step == ConnectStep::kEntry) {
        return QStringLiteral(
            "This console has no picture and no editor for that type of monitor.\n\n"
            "Remove the monitor, or the plug-in of its type, from the service; the other monitors are "
            "shown when the console is started again.");
    }
    // E_FAIL means a refused password only at kStart. At any other step it falls through to the
    // hexadecimal text at the end.
    if (failure.step == ConnectStep::kStart && result == E_FAIL) {
        return QStringLiteral(
            "The service refused the control password stored in its parameters (ControlPass).\n\n"
            "Have an administrator set the service's control password again, then start the console again.");
    }
    // Outside the group the registry cannot be read either, so the service's classes look unregistered:
    // the group is what is missing, not a registration.
    if (result == E_ACCESSDENIED || (!remote && !failure.inAdminGroup && NotRegistered(result))) {
        return QStringLiteral(
                   "The service refused this user: only root, the service's own user and the members of "
                   "the group \"%1\" may manage it.\n\n"
                   "Ask an administrator to add your user to the group \"%1\", then log in again and start "
                   "the console.")
            .arg(QString::fromStdString(kaldera::AdminGroupName()));
    }
    // Reached only when the access test above did not match, so a local user outside the group
    // never gets this registration advice.
    if (NotRegistered(result)) {
        return QStringLiteral(
            "The service is not registered on this machine.\n\n"
            "Register it as an administrator (\"Tallowin /RegServer\" in the program folder), then start "
            "the console again.");
    }
    // Placed before the general start-failure case so that a remote machine shows ssh's own output
    // instead. An empty detail shows "(ssh said nothing)".
    if (remote && result == CO_E_SERVER_EXEC_FAILURE) {
        const QString said = failure.detail.isEmpty() ? QStringLiteral("(ssh said nothing)") : failure.detail;
        return QStringLiteral(
                   "The connection through ssh failed. ssh said:\n%2\n\n"
                   "Check that ssh reaches %1 without asking for a password and that Tallowin is "
                   "installed there, then start the console again.")
            .arg(failure.machine, said);
    }
    if (result == CO_E_SERVER_EXEC_FAILURE) {
        return QStringLiteral(
            "The service could not be started, or did not answer in time.\n\n"
            "Look for the reason in the system log (journalctl) or the service's trace log, and start the "
            "console again once the service runs.");
    }
    if (result == RPC_E_DISCONNECTED) {
        return QStringLiteral(
            "The service ended the connection.\n\n"
            "Start the console again; should this happen again, look for the reason in the service's "
            "trace log.");
    }
    // The code is shown as eight zero-padded hex digits: E_NOTIMPL gives 0x80004001.
    return QStringLiteral(
               "The call failed with the error 0x%1.\n\n"
               "Start the console again; should this happen again, look for the reason in the service's "
               "trace log.")
        .arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0'));
}

}  // namespace

QString ConnectFailureText(const ConnectFailure& failure) {
    const bool remote = !kaldera::com::IsLocalMachine(failure.machine.toStdString());
    // Each explanation is itself two paragraphs, so joining with a blank line gives at least three
    // paragraphs.
    return WhatFailed(failure, remote) + QStringLiteral("\n\n") + WhyAndWhatToDo(failure, remote);
}

}  // namespace watchmere
