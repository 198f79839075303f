/*
 * Turns the entry-text rules' faults into sentences for the user. Each text or name is handed to
 * the rules as UTF-16 code units. The first fault found is described with the label of its box, or
 * with the name cut to 60 characters.
 */
#include "console/common/stored_text.h"

#include "interfaces/entry_text.h"

namespace watchmere {

namespace {

std::u16string_view View(const QString& text) {
    // Borrows the QString's buffer without copying. This holds only while the QString lives, which
    // each caller's full expression ensures.
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString Reason(tallowin::EntryTextFault fault) {
    return QString::fromLatin1(tallowin::DescribeEntryTextFault(fault));
}

}  // namespace

std::optional<QString> FindUnstorableText(const ItemTexts& texts) {
    for (const ItemText& text : texts) {
        if (const std::optional<tallowin::EntryTextFault> fault =
                tallowin::FindEntryTextFault(View(text.text))) {
            return QStringLiteral("The text of \"%1\" cannot be stored: it %2").arg(text.box, Reason(*fault));
        }
    }
    return std::nullopt;
}

// The name is shown cut short: a name refused for its length would fill the screen.
std::optional<QString> FindUnstorableName(const QString& name) {
    const std::optional<tallowin::EntryTextFault> fault = tallowin::FindEntryNameFault(View(name));
    if (!fault) {
        return std::nullopt;
    }
    // For example, a 100-character name is shown as its first 60 characters plus "...". Its line
    // breaks become spaces, so the message stays on one line.
    constexpr qsizetype kShown = 60;
    QString shown = name.left(kShown);
    shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (name.size() > kShown) {
        shown += QStringLiteral("...");
    }
    return QStringLiteral("The name \"%1\" cannot be given to a monitor: it %2").arg(shown, Reason(*fault));
}

}  // namespace watchmere
