// The common shape of the three property editors (editors/): the main window shows one in its frame
// and calls RefreshData by name; Apply, Test and Restore use Validate and SaveData.
#pragma once

#include <QWidget>

namespace watchmere {

class EditorForm : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Loads every shown parameter of the current entry into the controls and disables Apply.
    Q_INVOKABLE virtual void RefreshData() = 0;
    // Checks the controls in order; the first failing rule shows its message and gives false.
    virtual bool Validate() = 0;
    // Corrects the interval boxes and writes every parameter to the current entry.
    virtual void SaveData() = 0;
    // The form's size laid out from the fonts in use: its design size, or the room its layout asks
    // for to show every control whole where that is more. The main window's first layout sizes its
    // frame so that the largest editor shows whole where the screen has room; where it has not, the
    // editor's pages and the frame scroll.
    QSize LaidOutSize();
    // What the controls need to show whole, without the design size: the least room in which the
    // form still shows without scrolling.
    QSize NeededSize();

protected:
    // The size the form is designed at: its first size and the least LaidOutSize gives.
    void SetDesignSize(QSize size);

private:
    QSize designSize_;
};

}  // namespace watchmere
