// SPDX-License-Identifier: MIT
#pragma once

#include "PrivateNetwork.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>

// The main of a test that needs the network: it runs in a private network namespace that it
// makes itself, headless. A test that uses it carries the CTest label "netns" (see
// tests/CMakeLists.txt), so that `ctest -LE netns` leaves it out where the kernel refuses user
// namespaces. A test that needs no network starts with QTest's own QTEST_MAIN instead.
namespace wrenlow::test {

template<typename TestClass>
int runInPrivateNetwork(int argc, char** argv)
{
    QString why;
    if (!enterPrivateNetwork(why)) {
        std::fprintf(stderr, "cannot make a private network namespace: %s\n", qPrintable(why));
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestClass test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace wrenlow::test

#define WRENLOW_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        return wrenlow::test::runInPrivateNetwork<TestClass>(argc, argv);                                              \
    }

// The same, for a test that runs parts of itself in a copy of its program that it spawns into
// its namespace (a forked copy of a process with threads may hang in the toolkit): where the
// environment has `variable`, the copy runs `child(value, argc, argv)` instead, before any
// thread or namespace is made.
#define WRENLOW_TEST_MAIN_WITH_CHILD(TestClass, variable, child)                                                       \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (const char* value = std::getenv(variable))                                                                 \
            return child(value, argc, argv);                                                                           \
        return wrenlow::test::runInPrivateNetwork<TestClass>(argc, argv);                                              \
    }
