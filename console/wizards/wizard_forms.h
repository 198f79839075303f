// The add-monitor wizards and the add-monitor dialog. Each call loads a new form (its load step runs);
// the caller centres it and shows it modally; the form hides or closes itself when it is done.
#pragma once

#include <QDialog>
#include <memory>

namespace watchmere {

std::unique_ptr<QDialog> NewFrmWizWeb(QWidget* owner);
std::unique_ptr<QDialog> NewFrmWizPop(QWidget* owner);
std::unique_ptr<QDialog> NewFrmWizSmtp(QWidget* owner);
std::unique_ptr<QDialog> NewFrmAddMonitor(QWidget* owner);

}  // namespace watchmere
