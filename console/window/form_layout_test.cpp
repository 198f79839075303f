// Every form of the console as a person sees it, at the platform's default font and at one 1.5 times
// larger: the main window with its list and with each editor in its frame (every tab), the three
// wizards and About as the menus open them, the add-monitor dialog, the splash and the URL window.
// Each must be free of the layout faults that LayoutFaults names: nothing cut off, nothing smaller
// than it needs, nothing overlapping, text boxes showing their text, Tab in reading order. The
// entries include a very long name and names of non-ASCII characters.
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>

#include "console/common/editor_form.h"
#include "console/common/frm_splash.h"
#include "console/common/frm_url_show.h"
#include "console/common/module_routines.h"
#include "console/common/testing/layout_check.h"
#include "console/window/frm_start_test_fixture.h"
#include "console/wizards/frm_add_monitor.h"

namespace watchmere::testing {
namespace {

// The application font, larger by a factor while it lives.
class FontScale {
public:
    explicit FontScale(double factor) : saved_(QApplication::font()) {
        QFont font = saved_;
        font.setPointSizeF(saved_.pointSizeF() * factor);
        QApplication::setFont(font);
    }
    ~FontScale() { QApplication::setFont(saved_); }

private:
    QFont saved_;
};

class FormLayoutTest : public FrmStartTest {
protected:
    // One entry of each type with the values an administrator types, and two with awkward names.
    void AddEntries() {
        ASSERT_TRUE(Entry(kWeb, "Disable", "http://intranet.example.org/index.html", "STR:Server Work OK"));
        ASSERT_TRUE(Entry(QStringLiteral("Gablet Of the public home page of the company at www.example.org, "
                                         "checked every minute for the words in its footer"),
                          "Disable", "http://www.example.org/", "SIZE:5120"));
        const auto pop = Entry(kPop, "Disable", "pop.example.org");
        ASSERT_TRUE(pop);
        EXPECT_EQ(PutInfoText(pop.get(), "MonitorExt_PopAccount", "watcher@example.org"), S_OK);
        const auto smtp = Entry(kSmtp, "Enable", "smtp.example.org");
        ASSERT_TRUE(smtp);
        EXPECT_EQ(PutInfoText(smtp.get(), "MonitorExt_From", "watch@example.org"), S_OK);
        EXPECT_EQ(PutInfoText(smtp.get(), "MonitorExt_To", "postmaster@example.org"), S_OK);
        ASSERT_TRUE(Entry(QStringLiteral("Inkhorn Of Überwachung Postfach Zürich – Größe"), "Disable",
                          QStringLiteral("pop.zürich.example")));
        ASSERT_TRUE(Entry(QStringLiteral("Dovecourt Of 監視 メールサーバー"), "Disable", "smtp.example.jp"));
    }

    // The faults of `form` as shown now, one line each, headed by what was looked at.
    static std::string Faults(const QWidget* form, const std::string& what,
                              const QStringList& backdrops = {}) {
        std::string text;
        for (const std::string& fault : LayoutFaults(form, backdrops)) {
            text += "\n  " + what + ": " + fault;
        }
        return text;
    }

    // The faults of the modal form that `open` shows, looked at as soon as it is on screen.
    static std::string ModalFaults(const std::string& what, const std::function<void()>& open) {
        std::string text = "\n  " + what + ": no modal form showed";
        QTimer timer;  // lives only as long as `open`: a form that never shows leaves nothing behind
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                return;
            }
            // Typed into: an empty box holds an address of ordinary length.
            for (auto* box : modal->findChildren<QLineEdit*>()) {
                if (box->text().isEmpty()) {
                    box->setText(QStringLiteral("postmaster@example.org"));
                }
            }
            text =
                QTest::qWaitForWindowExposed(modal) ? Faults(modal, what) : "\n  " + what + ": not exposed";
            modal->close();
        });
        timer.start(0);
        open();
        return text;
    }

    static inline const QString kWeb = QStringLiteral("Gablet Of intranet");
    static inline const QString kPop = QStringLiteral("Inkhorn Of mail");
    static inline const QString kSmtp = QStringLiteral("Dovecourt Of relay");
};

TEST_F(FormLayoutTest, EveryFormShowsAllItsControlsWholeAtTheDefaultFontAndOneAndAHalfTimesIt) {
    AddEntries();
    for (const double factor : {1.0, 1.5}) {
        const FontScale font(factor);
        const std::string size = factor == 1.0 ? "default font" : "font x1.5";
        std::string faults;
        const auto window = StartWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The logo lies under the list and the editors by design.
        const QStringList logo{QStringLiteral("Img")};

        const std::function<std::string()> forms[] = {
            [&] { return Faults(window.get(), size + ", main window with the list", logo); },
            [&] {
                std::string seen;
                for (int column = 0; column < window->LstV->columnCount(); ++column) {
                    if (window->LstV->columnWidth(column) < window->LstV->header()->sectionSizeHint(column)) {
                        seen += "\n  " + size + ", list: the header of column " + std::to_string(column) +
                                " is cut";
                    }
                }
                return seen;
            },
            [&] {
                std::string seen;
                for (const QString& entry : {kWeb, kPop, kSmtp}) {
                    Click(*window, Node(*window, entry));
                    const EditorForm* editor = nullptr;
                    for (const auto& form : window->Editors()) {
                        editor = form != nullptr && form->isVisible() ? form.data() : editor;
                    }
                    if (editor == nullptr) {
                        seen += "\n  " + entry.toStdString() + ": no editor shown";
                        continue;
                    }
                    auto* tabs = editor->findChild<QTabWidget*>(QStringLiteral("SSTab1"));
                    for (int tab = 0; tab < tabs->count(); ++tab) {
                        tabs->setCurrentIndex(tab);
                        seen += Faults(window.get(),
                                       size + ", main window with " + editor->objectName().toStdString() +
                                           ", tab " + tabs->tabText(tab).toStdString(),
                                       logo);
                    }
                    tabs->setCurrentIndex(0);
                }
                return seen;
            },
            [&] { return ModalFaults(size + ", web wizard", [&] { window->mnuNewGablet->trigger(); }); },
            [&] { return ModalFaults(size + ", POP3 wizard", [&] { window->mnuNewInkhorn->trigger(); }); },
            [&] { return ModalFaults(size + ", SMTP wizard", [&] { window->mnuDovecourt->trigger(); }); },
            [&] { return ModalFaults(size + ", About", [&] { window->mnuAbout->trigger(); }); },
            [&] {
                FrmAddMonitor add(window.get());
                add.show();
                return QTest::qWaitForWindowExposed(&add) ? Faults(&add, size + ", add-monitor dialog") : "";
            },
            [&] {
                FrmSplash splash;
                splash.show();
                return QTest::qWaitForWindowExposed(&splash) ? Faults(&splash, size + ", splash") : "";
            },
            [&] {
                FrmURLShow page(window.get());
                page.setWindowTitle(QStringLiteral("URL=http://intranet.example.org/index.html"));
                page.txtData->setPlainText(
                    QStringLiteral("<html><body><h1>Server Work OK !</h1></body></html>"));
                page.show();
                return QTest::qWaitForWindowExposed(&page) ? Faults(&page, size + ", URL window") : "";
            },
        };
        for (const auto& form : forms) {
            faults += form();
        }
        EXPECT_EQ(faults, "");
        UnloadAllForms();  // the editors are made anew at the next font
    }
}

}  // namespace
}  // namespace watchmere::testing
