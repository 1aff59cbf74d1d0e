// SPDX-License-Identifier: MIT
#include "Markers.h"

#include <algorithm>

namespace wrenlow {

bool needsMarker(char32_t codePoint)
{
    if (QChar::isSurrogate(codePoint))
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

void appendMarker(QString& shown, char32_t codePoint)
{
    shown += u"<U+";
    shown += QString::number(static_cast<uint>(codePoint), 16).toUpper().rightJustified(4, u'0');
    shown += u'>';
}

QString quoted(const QString& text)
{
    qsizetype end = std::min(text.size(), kQuoteLimit);
    if (end > 0 && end < text.size() && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    QString shown;
    shown += u'"';
    for (qsizetype i = 0; i < end; ++i) {
        char32_t codePoint = text.at(i).unicode();
        qsizetype units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < end && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        if (needsMarker(codePoint))
            appendMarker(shown, codePoint);
        else
            shown += QStringView(text).mid(i, units);
        i += units - 1;
    }
    if (end < text.size())
        shown += u'…';
    shown += u'"';
    return shown;
}

} // namespace wrenlow
