/*
 * Splits the gateway's answer into lines and reads the text after each line's "=".
 */
#include "console/common/pager_lines.h"

namespace watchmere {

QStringList SplitPagerLines(QString text) {
    QStringList lines;
    for (;;) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'));
        // "A\r\n\r\nB" gives just "A": the second line is empty.
        if (feed < 1 || (feed == 1 && text.front() == QLatin1Char('\r'))) {
            return lines;
        }
        lines.append(text.left(feed - 1));
        text.remove(0, feed + 1);
    }
}

QString PagerTypeText(const QString& line) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    return equals < 0 ? line : line.mid(equals + 1);
}

}  // namespace watchmere
