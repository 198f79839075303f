// The texts a form writes to an entry, and the rule that refuses those an entry cannot keep
// (interfaces/entry_text.h: a line break, a line that ends an entry or the data file, more than 1023
// bytes, an unpaired surrogate). The editors and the wizards check every text they are about to write
// with it, last among their rules, so that nothing is written when one text cannot be kept.
#pragma once

#include <QString>
#include <iterator>
#include <optional>
#include <vector>

namespace watchmere {

// A text for one entry item, with the label of the box the user gave it in (for the message).
struct ItemText {
    QString item;
    QString text;
    QString box;
};
using ItemTexts = std::vector<ItemText>;

// Appends `more` to `texts`, in order.
inline void Append(ItemTexts& texts, ItemTexts more) {
    texts.insert(texts.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The refusal of the first text of `texts` that an entry cannot keep, naming its box and why:
// `The text of "Short Message" cannot be stored: it holds a line break`. Nullopt when every text can
// be kept.
std::optional<QString> FindUnstorableText(const ItemTexts& texts);

// The refusal of a new entry's name that an entry cannot take (the rule for texts, and neither empty
// nor "NULL"): `The name "<name>" cannot be given to a monitor: it ...`. Nullopt when it can.
std::optional<QString> FindUnstorableName(const QString& name);

}  // namespace watchmere
