/*
 * Reads numbers out of text-box text: NumericValue and IsNumber each match one cached pattern, the
 * two range checks refuse what the service or web check would store differently, and StepText
 * builds the arrow's new text from NumericValue through NumberText.
 */
#include "console/common/numeric_text.h"

#include <QLocale>
#include <QRegularExpression>

namespace watchmere {

namespace {

// Digits with an optional fraction ("12", "12.5", ".5", "12."), after an optional sign.
const QRegularExpression& LeadingNumber() {
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*([+-]?(\d+\.?\d*|\.\d+)))"));
    return pattern;
}

// Anchored at both ends, so trailing text such as "12abc" fails, while surrounding blanks pass.
const QRegularExpression& WholeNumber() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    return pattern;
}

}  // namespace

double NumericValue(const QString& text) {
    const QRegularExpressionMatch match = LeadingNumber().match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

bool IsNumber(const QString& text) {
    return WholeNumber().match(text).hasMatch();
}

bool IsNonNegativeNumber(const QString& text) {
    constexpr double kBeyondAnItem = 2147483648.0;
    // IsNumber accepts an exponent, so it is refused here separately.
    if (!IsNumber(text) || text.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
        return false;
    }
    const double value = text.trimmed().toDouble();
    // A fraction below the bound passes: "2147483647.9" gives true.
    return value >= 0 && value < kBeyondAnItem;
}

bool IsWholeNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral(R"(^[0-9]+$)"));
    constexpr qulonglong kMost = 2147483647;
    bool inRange = false;  // false too for a count beyond what the text's 64 bits hold
    const qulonglong value = text.toULongLong(&inRange);
    // The pattern refuses the blanks and signs that toULongLong may accept; "4294967296" fits 64
    // bits but exceeds kMost.
    return digits.match(text).hasMatch() && inRange && value <= kMost;
}

QString NumberText(double value) {
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString StepText(const QString& text, bool up) {
    const double value = NumericValue(text);
    if (up) {
        return NumberText(value + 1);
    }
    return value <= 0 ? QStringLiteral("0") : NumberText(value - 1);
}

int Position(const QString& text, const QString& needle) {
    // indexOf gives -1 when absent, so the result is 0.
    return static_cast<int>(text.indexOf(needle)) + 1;
}

}  // namespace watchmere
