// Check URL, shared by the web editor and the web wizard: fetches the URL box's text through the main
// window's transfer control (10 s request time-out, hourglass pointer), and reports a time-out
// ("connect to the URL timeout"), another fetch error ("Can not Check URL") or an empty answer
// ("return null, maybe invalid URL") itself, as "Error" boxes with the information icon. While the
// fetch runs the button reads "Cancel Check", the wait label is shown and blinks, and the window's
// events are processed, so a second click on the button cancels the fetch (silently) and restores
// "Check URL". The URL box is disabled during the check and enabled again in every case, unless the
// form was unloaded meanwhile: then nothing of it is touched and nothing is reported.
#pragma once

#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace watchmere {

struct CheckUrlControls {
    QWidget* form;        // owns the message boxes
    QLineEdit* url;       // txtMonitorPoint
    QPushButton* button;  // Command1
    QLabel* waitLabel;    // lbl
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
