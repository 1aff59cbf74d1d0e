// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow::bench {

// `chars` characters of `words` over and over, so that the text shapes like text.
inline QString longText(const QString& words, qsizetype chars)
{
    QString text;
    text.reserve(chars);
    while (text.size() < chars)
        text.append(words);
    text.truncate(chars);
    return text;
}

} // namespace wrenlow::bench
