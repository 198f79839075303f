// The messages with which the editors and wizards refuse a text an entry cannot keep
// (console/common/stored_text.h), and the texts that make them, for their tests.
#pragma once

#include <QString>

namespace watchmere::testing {

inline const QString kInfoEnd = QStringLiteral("____INFO_END____");
inline const QString kFileEnd = QStringLiteral("____FILE_END____");

inline QString Refusal(const char* box, const char* reason) {
    return QStringLiteral("The text of \"%1\" cannot be stored: it %2").arg(box, reason);
}
inline QString EndLine(const char* box) {
    return Refusal(box, "is a line that ends an entry or the data file");
}
inline QString LineBreak(const char* box) {
    return Refusal(box, "holds a line break");
}
inline QString TooLong(const char* box) {
    return Refusal(box, "is longer than 1023 bytes");
}

}  // namespace watchmere::testing
