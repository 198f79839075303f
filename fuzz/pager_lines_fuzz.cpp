// The console's reading of the pager gateway's answer: the bytes as the transfer control gives them
// (UTF-8 text), split into cached lines, and the text each list entry shows.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/common/pager_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = watchmere::SplitPagerLines(text);
    qsizetype total = 0;
    for (const QString& line : lines) {
        const QString shown = watchmere::PagerTypeText(line);
        if (shown.size() > line.size()) {
            std::abort();  // a shown text is part of its line
        }
        total += line.size() + 2;
    }
    if (total > text.size() + 1) {
        std::abort();  // every line and its ending came from the answer
    }
    return 0;
}
