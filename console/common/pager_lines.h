// The pager gateway's list of call types as the console reads it: the answer's lines, and the text of
// each that the lists show.
#pragma once

#include <QString>
#include <QStringList>

namespace watchmere {

// The answer's lines, in order: each ends in a line feed, with the character before it (the carriage
// return) dropped. No line feed, a line feed first, or an empty line ends the list; text after the
// last line feed is dropped.
QStringList SplitPagerLines(QString text);
// What a list shows of a cached line: the part after its first "=", or the whole line without one.
QString PagerTypeText(const QString& line);

}  // namespace watchmere
