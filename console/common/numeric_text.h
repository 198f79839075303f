// The editors' reading of numbers in text boxes and of character positions, as their rules state them.
#pragma once

#include <QString>

namespace watchmere {

// The numeric value of a box: the number its text starts with (leading blanks skipped, an optional
// sign, digits with an optional decimal fraction); 0 when it does not start with one.
double NumericValue(const QString& text);

// True when the whole text, blanks around it aside, is one number (sign, digits, optional fraction,
// optional exponent). An empty text is not a number.
bool IsNumber(const QString& text);

// The validation reading "not a number or below 0" turned round, for the boxes of integer items: a
// number of 0 or more that the item takes as it stands. The service reads the box's text as the number
// it starts with and keeps it in the 32-bit range, so a number with an exponent ("1e3" would be stored
// as 1) and one above 2147483647 are refused too; a fraction is kept whole ("2.5" is stored as 2).
bool IsNonNegativeNumber(const QString& text);

// A count that the web check compares as it stands (a page's size, a code summation): decimal digits
// only, with no blank, sign, fraction or exponent, up to 2147483647. The check reads the number a
// text starts with, so "2.5" would be compared as 2 and " 12 " is not the text the user meant to store.
bool IsWholeNumber(const QString& text);

// The plain decimal text of a value: "7", "-1", "2.5".
QString NumberText(double value);

// The text an up-down arrow writes into its box: up gives the numeric value plus 1; down gives "0"
// when the value is 0 or less, else the value minus 1.
QString StepText(const QString& text, bool up);

// The 1-based position of the first `needle` in `text`; 0 when it is absent.
int Position(const QString& text, const QString& needle);

}  // namespace watchmere
