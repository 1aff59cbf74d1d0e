// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramSizes.h"

#include <QByteArray>
#include <QString>
#include <QTest>

namespace wrenlow::test {

// Datagrams and the text each must read as, written out by hand: broken UTF-8 reads as one
// U+FFFD per maximal subpart, as the standard has it, a byte order mark is kept, and nothing
// else is changed. The rows cut after two and three bytes are where Qt's own decoding differs
// (one U+FFFD per byte), so a test that took QString::fromUtf8 as its oracle fails on them.
// Adds the columns "bytes" and "text" and a row for each.
inline void addReceivedTextRows()
{
    using namespace Qt::StringLiterals;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << "ok"_ba << u"ok"_s;
    QTest::newRow("empty datagram") << QByteArray() << QString();
    QTest::newRow("line break") << "first\nsecond"_ba << u"first\nsecond"_s;
    QTest::newRow("forged second line") << "x\n127.0.0.1[1001]>>forged"_ba << u"x\n127.0.0.1[1001]>>forged"_s;
    QTest::newRow("carriage return and tab") << "a\r\n\tb"_ba << u"a\r\n\tb"_s;
    QTest::newRow("NUL byte") << QByteArray("a\0b", 3) << QString(u"a\0b"_s);
    QTest::newRow("direction override") << "\xe2\x80\xae"
                                           "evil"_ba
                                        << u"\u202Eevil"_s;
    QTest::newRow("accented") << "\xc3\xa7"
                                 "a va"_ba
                              << u"\u00E7a va"_s;
    QTest::newRow("emoji") << "\xf0\x9f\x98\x80"_ba << u"\U0001F600"_s;
    QTest::newRow("byte order mark first") << "\xef\xbb\xbfhello"_ba << u"\uFEFFhello"_s;
    QTest::newRow("nothing but a byte order mark") << "\xef\xbb\xbf"_ba << u"\uFEFF"_s;
    QTest::newRow("byte order mark inside") << "hi\xef\xbb\xbfthere"_ba << u"hi\uFEFFthere"_s;
    QTest::newRow("bytes that start nothing") << "\xff\xfe\xc0"_ba << u"\uFFFD\uFFFD\uFFFD"_s;
    QTest::newRow("three bytes cut after two") << "\xe2\x82"_ba << u"\uFFFD"_s;
    QTest::newRow("three bytes cut after two, then ASCII") << "\xe2\x82"
                                                              "A"_ba
                                                           << u"\uFFFDA"_s;
    QTest::newRow("four bytes cut after three") << "\xf0\x9f\x98"_ba << u"\uFFFD"_s;
    QTest::newRow("four bytes cut after three, then ASCII") << "\xf0\x9f\x98z"_ba << u"\uFFFDz"_s;
    QTest::newRow("broken bytes among text") << "ok\xff\xfe!\xc3"_ba << u"ok\uFFFD\uFFFD!\uFFFD"_s;
    QTest::newRow("largest datagram") << QByteArray(kMaxPayloadIPv4, 'z') << QString(kMaxPayloadIPv4, u'z');
}

} // namespace wrenlow::test
