#include "console/common/testing/layout_check.h"

#include "console/common/form_layout.h"
#include "console/common/testing/native_frame.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QWidget>
#include <algorithm>

namespace watchmere::testing {

namespace {

// A text box keeps this many pixels free on each side of its text inside its frame.
constexpr int kTextBoxMargin = 2;

// A scroll area whose content is part of the form (not a list or text box that scrolls its own).
const QScrollArea* AsScrollArea(const QWidget* widget) {
    return qobject_cast<const QScrollArea*>(widget);
}

// Controls that lay out their own insides (scroll bars, header, drop-down button, tab scrollers).
bool IsComposite(const QWidget* widget) {
    return (qobject_cast<const QAbstractScrollArea*>(widget) != nullptr && AsScrollArea(widget) == nullptr) ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QTabBar*>(widget) != nullptr ||
           qobject_cast<const QMenuBar*>(widget) != nullptr;
}

QString TextOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) {
        return frame->title();
    }
    return {};
}

// The control's object name (with its number in a control array), or its class and text.
std::string Name(const QWidget* widget) {
    QString name = widget->objectName();
    if (const QVariant index = widget->property("Index"); index.isValid()) {
        name += QLatin1Char('(') + index.toString() + QLatin1Char(')');
    }
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
        name = QString::fromLatin1(widget->metaObject()->className());
        if (const QString text = TextOf(widget); !text.isEmpty()) {
            name += QStringLiteral(" \"") + text + QLatin1Char('"');
        }
    }
    return name.toStdString();
}

std::string SizeText(const QSize& size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

QRect RectIn(const QWidget* widget, const QWidget* ancestor) {
    return {widget->mapTo(ancestor, QPoint(0, 0)), widget->size()};
}

// The scroll area that shows `widget` as its content, or null.
const QScrollArea* ContentOf(const QWidget* widget) {
    const QWidget* viewport = widget->parentWidget();
    const QScrollArea* area = viewport != nullptr ? AsScrollArea(viewport->parentWidget()) : nullptr;
    return area != nullptr && area->widget() == widget ? area : nullptr;
}

// The visible controls under `parent`, parents before their children; a scroll area's content
// (its one visible part besides its scroll bars) stands for its insides.
void Collect(const QWidget* parent, std::vector<const QWidget*>& controls) {
    if (const QScrollArea* area = AsScrollArea(parent)) {
        if (QWidget* content = area->widget(); content != nullptr && content->isVisible()) {
            controls.push_back(content);
            Collect(content, controls);
        }
        return;
    }
    for (const QObject* child : parent->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (widget == nullptr || widget->isWindow() || !widget->isVisible()) {
            continue;
        }
        controls.push_back(widget);
        if (!IsComposite(widget)) {
            Collect(widget, controls);
        }
    }
}

// True when a composite control between `widget` and `form` owns it.
bool InsideComposite(const QWidget* widget, const QWidget* form) {
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != form; up = up->parentWidget()) {
        if (IsComposite(up)) {
            return true;
        }
    }
    return false;
}

// Up to the nearest scroll area's content (which may be larger than its area), or the form.
void CheckInside(const QWidget* control, const QWidget* form, std::vector<std::string>& faults) {
    if (control == form || ContentOf(control) != nullptr) {
        return;
    }
    for (const QWidget* up = control->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (!up->rect().contains(RectIn(control, up))) {
            faults.push_back(Name(control) + " lies partly outside " + Name(up));
            return;
        }
        if (up == form || ContentOf(up) != nullptr) {
            return;
        }
    }
}

// The part of a scroll area's content that scrolling can show, in the content's coordinates.
QRect ScrollReach(const QScrollArea* area) {
    const QSize view = area->viewport()->size();
    const auto range = [](const QScrollBar* bar, Qt::ScrollBarPolicy policy) {
        return policy == Qt::ScrollBarAlwaysOff ? 0 : bar->maximum();
    };
    return {0, 0, view.width() + range(area->horizontalScrollBar(), area->horizontalScrollBarPolicy()),
            view.height() + range(area->verticalScrollBar(), area->verticalScrollBarPolicy())};
}

// Empty when `control` can be brought into sight in `form`, else why not.
std::string ReachFault(const QWidget* control, const QWidget* form) {
    // The control, then each scroll area it is in; a scroll area's content is reached through the
    // area that scrolls it.
    const QWidget* part = control;
    if (const QScrollArea* own = ContentOf(control)) {
        part = own;
    }
    for (const QWidget* up = part->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (const QScrollArea* area = ContentOf(up)) {
            const QRect rect = RectIn(part, up);
            if (!ScrollReach(area).contains(rect)) {
                return Name(control) + " lies beyond what " + Name(area) + " scrolls to";
            }
            part = area;
        }
        if (up == form) {
            break;
        }
    }
    if (part != form && !form->rect().contains(RectIn(part, form))) {
        return Name(control) + " lies partly outside " + Name(form);
    }
    return {};
}

// A scroll area shows a few lines of its content at least, or all of it.
void CheckScrollArea(const QScrollArea* area, std::vector<std::string>& faults) {
    const QWidget* content = area->widget();
    if (content == nullptr) {
        return;
    }
    const QFontMetrics metrics(content->font());
    const QSize least =
        content->size().boundedTo(QSize(kShownCharacters * metrics.averageCharWidth(), 3 * metrics.height()));
    const QSize view = area->viewport()->size();
    if (view.width() < least.width() || view.height() < least.height()) {
        faults.push_back(Name(area) + " shows " + SizeText(view) + " of its content, less than " +
                         SizeText(least));
    }
}

void CheckInside(const QWidget* form, const QRect& frame, const QRect& area, const char* units,
                 std::vector<std::string>& faults) {
    if (!area.contains(frame)) {
        faults.push_back(Name(form) + " at " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) +
                         " " + SizeText(frame.size()) + " lies partly outside the screen's available area " +
                         std::to_string(area.x()) + "," + std::to_string(area.y()) + " " +
                         SizeText(area.size()) + units);
    }
}

// In Qt's units, and where the X server has the window, in the screen's own pixels: at a fractional
// scale Qt's units are rounded, and a window inside the area in units can be a pixel beyond it.
void CheckOnScreen(const QWidget* form, std::vector<std::string>& faults) {
    if (!form->isWindow() || form->screen() == nullptr) {
        return;
    }
    CheckInside(form, form->frameGeometry(), form->screen()->availableGeometry(), "", faults);
    if (const std::optional<NativePlacement> placement = NativePlacementOf(form)) {
        CheckInside(form, placement->frame, placement->workArea, " (in the screen's pixels)", faults);
    }
}

void CheckSize(const QWidget* control, std::vector<std::string>& faults) {
    const QSize hint = control->minimumSizeHint();
    if (hint.isValid() && (control->width() < hint.width() || control->height() < hint.height())) {
        faults.push_back(Name(control) + " is " + SizeText(control->size()) + ", less than its minimum " +
                         SizeText(hint));
    }
    if (control->hasHeightForWidth()) {
        const int needed = control->heightForWidth(control->width());
        if (control->height() < needed) {
            faults.push_back(Name(control) + " is " + std::to_string(control->height()) +
                             " high, its text needs " + std::to_string(needed));
        }
    }
}

void CheckTextBox(const QLineEdit* box, std::vector<std::string>& faults) {
    QStyleOptionFrame option;
    option.initFrom(box);
    option.rect = box->rect();
    option.lineWidth =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
    const QRect contents = box->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, box)
                               .marginsRemoved(box->textMargins());
    const int available = contents.width() - 2 * kTextBoxMargin;
    const QFontMetrics metrics(box->font());
    const int needed = std::min(metrics.horizontalAdvance(box->displayText()),
                                kShownCharacters * metrics.averageCharWidth());
    if (available < needed) {
        faults.push_back(Name(box) + " shows " + std::to_string(available) + " pixels of its text \"" +
                         box->text().toStdString() + "\", which needs " + std::to_string(needed));
    }
}

void CheckOverlaps(const std::vector<const QWidget*>& controls, const QStringList& backdrops,
                   std::vector<std::string>& faults) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const QWidget* a = controls[i];
        if (backdrops.contains(a->objectName())) {
            continue;
        }
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QWidget* b = controls[j];
            if (b->parentWidget() != a->parentWidget() || backdrops.contains(b->objectName())) {
                continue;
            }
            if (a->geometry().intersects(b->geometry())) {
                faults.push_back(Name(a) + " overlaps " + Name(b));
            }
        }
    }
}

// What stands for `widget` when its place is compared with `other`'s: the outermost scroll area that
// holds `widget` but not `other` (its content scrolls, so only the area has a place outside it), or
// the widget itself.
const QWidget* StandIn(const QWidget* widget, const QWidget* other) {
    const QWidget* stand = widget;
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (const QScrollArea* area = ContentOf(up); area != nullptr && !area->isAncestorOf(other)) {
            stand = area;
        }
    }
    return stand;
}

// Tab from `a` to `b` goes backwards when b lies wholly above a, or beside a in its row but left of it.
void CheckTabOrder(const QWidget* form, std::vector<std::string>& faults) {
    std::vector<const QWidget*> chain;
    const QWidget* widget = form->nextInFocusChain();
    for (int guard = 0; widget != nullptr && widget != form && guard < 10000; ++guard) {
        if (form->isAncestorOf(widget) && widget->isVisible() &&
            (widget->focusPolicy() & Qt::TabFocus) != 0 && !InsideComposite(widget, form)) {
            chain.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const QRect from = RectIn(StandIn(chain[i - 1], chain[i]), form);
        const QRect to = RectIn(StandIn(chain[i], chain[i - 1]), form);
        const bool above = to.bottom() < from.top();
        const bool sameRow = to.top() <= from.bottom() && from.top() <= to.bottom();
        if (above || (sameRow && to.right() < from.left())) {
            faults.push_back("Tab goes back from " + Name(chain[i - 1]) + " to " + Name(chain[i]));
        }
    }
}

}  // namespace

std::vector<std::string> LayoutFaults(const QWidget* form, const QStringList& backdrops) {
    std::vector<std::string> faults;
    std::vector<const QWidget*> controls;
    Collect(form, controls);
    CheckOnScreen(form, faults);
    CheckSize(form, faults);
    for (const QWidget* control : controls) {
        CheckInside(control, form, faults);
        if (std::string fault = ReachFault(control, form); !fault.empty()) {
            faults.push_back(std::move(fault));
        }
        if (const QScrollArea* area = AsScrollArea(control)) {
            CheckScrollArea(area, faults);
        }
        CheckSize(control, faults);
        if (const auto* box = qobject_cast<const QLineEdit*>(control)) {
            CheckTextBox(box, faults);
        }
    }
    CheckOverlaps(controls, backdrops, faults);
    CheckTabOrder(form, faults);
    return faults;
}

}  // namespace watchmere::testing
