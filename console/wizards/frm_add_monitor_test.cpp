// The Add New Monitor dialog against the real Tallowin, whose plug-in tree holds an "Ambervale"
// record besides the three monitor plug-ins: the types offered, the proposed free name, OK for a new
// entry, for a taken name, and for a web entry (which goes on in the web wizard).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "console/common/testing/console_fixture.h"
#include "console/wizards/frm_add_monitor.h"
#include "console/wizards/frm_wiz_web.h"
#include "console/wizards/testing/tree_main_window.h"
#include "console/wizards/wizard_forms.h"
#include "platform/registry/registry.h"

namespace watchmere::testing {
namespace {

namespace reg = kaldera::reg;

class AddMonitorDialogTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        State().mainWindow = &window;
        // A plug-in record named "Ambervale" whose ID sorts before the others', so that it would be
        // the first type offered; its selector takes no entry of these tests.
        reg::Key record;
        ASSERT_EQ(
            record.Create(reg::Root::LocalMachine,
                          "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin\\"
                          "{584A0822-C255-11D3-9CCC-00A0246E266E}\\{00000000-0000-0000-0000-0000000000A1}"),
            reg::ERROR_SUCCESS);
        ASSERT_EQ(record.SetString("PluginName", "Ambervale"), reg::ERROR_SUCCESS);
        reg::Key selector;
        ASSERT_EQ(selector.Create(record, "ambervale"), reg::ERROR_SUCCESS);
        ASSERT_EQ(selector.SetString("", "User"), reg::ERROR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(ConnectState());
        for (const char* name : {"Gablet Of 1", "Gablet Of 2"}) {
            window.AddEntryNode(QString::fromLatin1(name), QStringLiteral("Gablet_Stop"));
        }
    }

    std::unique_ptr<FrmAddMonitor> Dialog() {
        return std::unique_ptr<FrmAddMonitor>(
            static_cast<FrmAddMonitor*>(NewFrmAddMonitor(nullptr).release()));
    }

    TreeMainWindow window;
};

TEST_F(AddMonitorDialogTest, OffersThePluginTypesButAmbervaleAndProposesAFreeName) {
    const std::unique_ptr<FrmAddMonitor> dialog = Dialog();
    QStringList types;
    for (int i = 0; i < dialog->cmbMonitorType->count(); ++i) {
        types << dialog->cmbMonitorType->itemText(i);
    }
    EXPECT_EQ(types.size(), 3) << types.join(',').toStdString();
    for (const char* type : {"Gablet", "Inkhorn", "Dovecourt"}) {
        EXPECT_TRUE(types.contains(QString::fromLatin1(type))) << type;
    }
    EXPECT_FALSE(types.contains(QStringLiteral("Ambervale")));
    // The load chose the first type and proposed its first free number; the console's connection
    // object was released.
    EXPECT_EQ(dialog->cmbMonitorType->currentIndex(), 0);
    EXPECT_FALSE(dialog->txtMonitorName->text().isEmpty());
    EXPECT_FALSE(State().connection);
    EXPECT_TRUE(State().service);

    dialog->cmbMonitorType->setCurrentText(QStringLiteral("Gablet"));
    EXPECT_EQ(dialog->txtMonitorName->text(), "3");
    dialog->cmbMonitorType->setCurrentText(QStringLiteral("Inkhorn"));
    EXPECT_EQ(dialog->txtMonitorName->text(), "1");
}

TEST_F(AddMonitorDialogTest, OkCreatesTheEntryOrRefusesATakenName) {
    const std::unique_ptr<FrmAddMonitor> dialog = Dialog();
    dialog->cmbMonitorType->setCurrentText(QStringLiteral("Dovecourt"));
    dialog->txtMonitorName->setText(QStringLiteral(" relay "));
    dialog->cmdOK->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(window.RootNode()->childCount(), 3);
    QTreeWidgetItem* node = window.RootNode()->child(2);
    EXPECT_EQ(node->text(0), "Dovecourt Of relay");
    EXPECT_EQ(NodeImage(node), "Dovecourt_Stop");
    EXPECT_EQ(window.tree.currentItem(), node);
    EXPECT_EQ(window.clicks, 1);
    EXPECT_EQ(InfoText(State().currentEntry.get(), "Status"), EntryItem("Dovecourt Of relay", "Status"));
    kaldera::com::Bstr type;
    ASSERT_TRUE(State().currentEntry);
    ASSERT_EQ(State().currentEntry->get_ServiceType(type.Put()), S_OK);
    EXPECT_EQ(type.utf8(), "Dovecourt");

    const std::unique_ptr<FrmAddMonitor> taken = Dialog();
    taken->cmbMonitorType->setCurrentText(QStringLiteral("Gablet"));
    taken->txtMonitorName->setText(QStringLiteral("2"));
    taken->cmdOK->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "2 already exists in the service list");
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].icon, MsgIcon::Information);
    EXPECT_NE(taken->result(), QDialog::Accepted);
    EXPECT_EQ(window.RootNode()->childCount(), 3);

    // A name no entry can take (the data file keeps it on one line) is refused after the name test.
    const std::unique_ptr<FrmAddMonitor> broken = Dialog();
    broken->cmbMonitorType->setCurrentText(QStringLiteral("Inkhorn"));
    broken->txtMonitorName->setText(QStringLiteral("mail\nbox"));
    messages.clear();
    broken->cmdOK->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "The name \"Inkhorn Of mail box\" cannot be given to a monitor: it holds a line break");
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_NE(broken->result(), QDialog::Accepted);
    EXPECT_EQ(window.RootNode()->childCount(), 3);
    EXPECT_EQ(EntryItem("Inkhorn Of mail\nbox", "Status"), "");
}

TEST_F(AddMonitorDialogTest, AWebEntryGoesOnInTheWebWizard) {
    const std::unique_ptr<FrmAddMonitor> dialog = Dialog();
    dialog->cmbMonitorType->setCurrentText(QStringLiteral("Gablet"));
    int wizards = 0;
    {
        const ModalCloser<FrmWizWeb> closer([&](FrmWizWeb* wizard) {
            ++wizards;
            EXPECT_EQ(wizard->windowTitle(), "Add Gablet Wizard");
        });
        dialog->cmdOK->click();
    }
    EXPECT_EQ(wizards, 1);
    EXPECT_EQ(window.RootNode()->child(2)->text(0), "Gablet Of 3");
    EXPECT_FALSE(EntryItem("Gablet Of 3", "Status").isEmpty());
}

}  // namespace
}  // namespace watchmere::testing
