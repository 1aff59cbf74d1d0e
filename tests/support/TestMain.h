// SPDX-License-Identifier: MIT
#pragma once

#include "PrivateNetwork.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

// Every network test runs in a private network namespace that it makes itself, headless.
#define WRENLOW_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv)                                                              \
    {                                                                                            \
        QString why;                                                                             \
        if (!wrenlow::test::enterPrivateNetwork(why)) {                                          \
            std::fprintf(stderr, "cannot make a private network namespace: %s\n",               \
                         qPrintable(why));                                                       \
            return 2;                                                                            \
        }                                                                                        \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                 \
        QApplication app(argc, argv);                                                            \
        TestClass test;                                                                          \
        return QTest::qExec(&test, argc, argv);                                                  \
    }
