// SPDX-License-Identifier: MIT
#pragma once

#include "PrivateNetwork.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

// The main of a test that needs the network: it runs in a private network namespace that it
// makes itself, headless. A test that uses it carries the CTest label "netns" (see
// tests/CMakeLists.txt), so that `ctest -LE netns` leaves it out where the kernel refuses user
// namespaces. A test that needs no network starts with QTest's own QTEST_MAIN instead.
#define WRENLOW_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QString why;                                                                                                   \
        if (!wrenlow::test::enterPrivateNetwork(why)) {                                                                \
            std::fprintf(stderr, "cannot make a private network namespace: %s\n", qPrintable(why));                    \
            return 2;                                                                                                  \
        }                                                                                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                                       \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
