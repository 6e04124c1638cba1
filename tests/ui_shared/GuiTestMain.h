#pragma once

// main() for the GUI test programs: the settings store goes to a fresh
// temporary config folder, so tests never read or write the user's settings.

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#define KV_GUI_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char *argv[])                                                                   \
    {                                                                                                  \
        QTemporaryDir configHome;                                                                      \
        if (!configHome.isValid())                                                                     \
            return 2;                                                                                  \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));                              \
        QApplication application(argc, argv);                                                          \
        /* Tests close main windows; that must not end the test's event loops. */                     \
        QApplication::setQuitOnLastWindowClosed(false);                                                \
        TestObject test;                                                                               \
        return QTest::qExec(&test, argc, argv);                                                        \
    }
