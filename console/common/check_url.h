// Check URL, shared by the web editor and the web wizard: fetches the URL box's text through the main
// window's transfer control (10 s request time-out), blinks the wait label while the control is still
// executing, toggles the button between "Check URL" and "Cancel Check", and reports a time-out
// ("connect to the URL timeout"), another fetch error ("Can not Check URL") or an empty answer
// ("return null, maybe invalid URL") itself. The URL box is disabled during the check and enabled
// again in every case.
#pragma once

#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace watchmere {

struct CheckUrlControls {
    QWidget* form;          // takes the hourglass pointer
    QLineEdit* url;         // txtMonitorPoint
    QPushButton* button;    // Command1
    QLabel* waitLabel;      // lbl
};

// Runs one click of the Check URL button: the fetched, non-empty text, or nothing when the click
// cancelled, the box was empty or the fetch failed (already reported).
std::optional<QString> CheckUrl(const CheckUrlControls& controls);

// The text's length in bytes of the platform's ANSI code page (UTF-8 here): the value that
// "By size" compares with.
int AnsiLength(const QString& text);

// Shows the URL window modally: its text box holds `text`, its caption is "URL=" + url.
void ShowUrlWindow(QWidget* owner, const QString& url, const QString& text);

}  // namespace watchmere
