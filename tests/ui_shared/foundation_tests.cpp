/*
 * Qt Test cases for the shared foundation code: how version text and number are derived, how the
 * string table splits and formats texts, how profile values are stored through QSettings, how the
 * program folder is found, how program start errors are decoded, and how the wait hook holds a
 * window off input while the library waits. initTestCase sets the profile name and the built-in
 * strings once for every case. cleanup clears the settings and the program path after each case,
 * so no case sees values that another case left behind. Several cases show real windows and drive
 * the event loop, so they need the running application that QApplication::activeWindow and widget
 * creation require.
 */
#include "GuiTestMain.h"

#include "devicelink/kvsdk.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/Version.h"
#include "ui_shared/WaitHook.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <cerrno>
#include <optional>
#include <pty.h>
#include <unistd.h>

// Each private slot is one test case that QtTest runs in declaration order. A slot ending in _data
// supplies the rows for the slot of the same name without the suffix.
class FoundationTests : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first case.
    void initTestCase()
    {
        // The profile name must be set before any default-constructed QSettings is used. It
        // selects the settings file that cleanup clears and that profileValuesAndDefaults checks
        // by name.
        SetProfileName(QStringLiteral("Qel Applikationen"), QStringLiteral("KV Foundation Test"));
        // Entry 60001 holds a status text and a tooltip separated by a newline. Entries 60003 and
        // 60004 carry printf-style placeholders that KVFormat fills in.
        const KVStringResource entries[] = {
            {60001, "Verbindung aufbauen zu\nVerbinden"},
            {60002, "Nur Statustext"},
            {60003, "Hilfedatei <%s> nicht vorhanden!"},
            {60004, "Unbekannter Fehler %d "},
        };
        // The count must match the number of entries in the array.
        CStringTable::Instance().AddBuiltIn(entries, 4);
    }

    // Runs after every case, failed ones included. Clearing the settings keeps the default check
    // at the start of profileValuesAndDefaults independent of case order. An empty program path
    // undoes programFolderAndSiblings.
    void cleanup()
    {
        QSettings().clear();
        SetProgramFilePath(QString());
    }

    // Texts of 20 or more characters and the empty text fall back to "1.xx" and 0x0100; 19
    // characters are kept. The number puts the first two parts into one byte each. For example,
    // "10.300" gives 10 = 0x0A and 300 cut to 8 bits = 44 = 0x2C, so 0x0A2C. "2.5.0" and "2.05"
    // both give 0x0205. Texts with no digit before the dot, or with no dot at all, keep their text
    // but get 0x0100.
    void versionTextAndNumber_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("2.05") << "2.05" << "2.05" << 0x0205;
        QTest::newRow("2.5.0 keeps the number of 2.05") << "2.5.0" << "2.5.0" << 0x0205;
        QTest::newRow("19 characters are kept") << "2.05.0000000000000a" << "2.05.0000000000000a" << 0x0205;
        QTest::newRow("20 characters give 1.xx") << "2.05.0000000000000ab" << "1.xx" << 0x0100;
        QTest::newRow("25 characters give 1.xx") << "2.05.00000000000000000000" << "1.xx" << 0x0100;
        QTest::newRow("empty gives 1.xx") << "" << "1.xx" << 0x0100;
        QTest::newRow("parts are cut to 8 bits") << "10.300" << "10.300" << 0x0A2C;
        QTest::newRow("no character before the dot") << ".5" << ".5" << 0x0100;
        QTest::newRow("no dot") << "3" << "3" << 0x0100;
    }

    void versionTextAndNumber()
    {
        QFETCH(QString, product);
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(VersionTextFor(product), text);
        // The number is taken from the derived text rather than the product, so the "1.xx"
        // fallback must itself map to 0x0100.
        QCOMPARE(int(VersionNumberFor(VersionTextFor(product))), number);
    }

    void programVersionIsThePackageVersion()
    {
        // KV_PACKAGE_VERSION is a build-time define. The second check expects that package version
        // to map to 0x0205.
        QCOMPARE(GetVersionText(), QStringLiteral(KV_PACKAGE_VERSION));
        QCOMPARE(int(GetVersionNumber()), 0x0205);
    }

    void commandStringsSplitIntoStatusAndTooltip()
    {
        // KVStatusText returns the part before the newline and KVTooltipText the part after it. A
        // text with no newline has an empty tooltip, and an unknown number such as 60999 gives an
        // empty string.
        QCOMPARE(KVStatusText(60001), QStringLiteral("Verbindung aufbauen zu"));
        QCOMPARE(KVTooltipText(60001), QStringLiteral("Verbinden"));
        QCOMPARE(KVStatusText(60002), QStringLiteral("Nur Statustext"));
        QCOMPARE(KVTooltipText(60002), QString());
        QCOMPARE(KVString(60999), QString());
        // KVFormat fills %s with the string argument and %d with the integer argument.
        QCOMPARE(KVFormat(60003, QStringLiteral("kv-tagsmith")), QStringLiteral("Hilfedatei <kv-tagsmith> nicht vorhanden!"));
        QCOMPARE(KVFormat(60004, 13), QStringLiteral("Unbekannter Fehler 13 "));
        // A text that is not a format stays as it is.
        QCOMPARE(KVFormat(60002, QStringLiteral("x")), QStringLiteral("Nur Statustext"));
    }

    void missingResourceLibraryLeavesTheBuiltInTexts()
    {
        QTemporaryDir folder;
        // A missing file is refused, and so is a file that exists but cannot be loaded as a
        // library. Afterwards no resource library is held, so lookups still reach the built-in
        // entries from initTestCase.
        QVERIFY(!CStringTable::Instance().LoadResourceLibrary(folder.filePath(QStringLiteral("absentEng.so"))));
        QFile notALibrary(folder.filePath(QStringLiteral("brokenEng.so")));
        QVERIFY(notALibrary.open(QIODevice::WriteOnly));
        notALibrary.write("not an ELF file");
        notALibrary.close();
        QVERIFY(!CStringTable::Instance().LoadResourceLibrary(notALibrary.fileName()));
        QVERIFY(!CStringTable::Instance().HasResourceLibrary());
        QCOMPARE(KVStatusText(60001), QStringLiteral("Verbindung aufbauen zu"));
    }

    void profileValuesAndDefaults()
    {
        // An integer read returns the default both when the key is absent and when the stored
        // value is not a number ("viel" reads as 0).
        QCOMPARE(GetProfileInt(QStringLiteral("Settings"), QStringLiteral("MainWindowSizeX"), 800), 800);
        WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("MainWindowSizeX"), 1024);
        QCOMPARE(GetProfileInt(QStringLiteral("Settings"), QStringLiteral("MainWindowSizeX"), 800), 1024);
        WriteProfileString(QStringLiteral("Settings"), QStringLiteral("Sprache"), QStringLiteral("viel"));
        QCOMPARE(GetProfileInt(QStringLiteral("Settings"), QStringLiteral("Sprache"), 0), 0);
        WriteProfileString(QStringLiteral("Port"), QStringLiteral("Name"), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(GetProfileString(QStringLiteral("Port"), QStringLiteral("Name")), QStringLiteral("/dev/ttyUSB0"));
        // The explicit length of 6 keeps the embedded zero bytes; without it the array would end
        // at the first zero. The round trip below proves that binary values keep those bytes.
        const QByteArray id("\x04\x00\x41\x42\x00\x00", 6);
        WriteProfileBinary(QStringLiteral("Settings"), QStringLiteral("ExplorerPathID"), id);
        QCOMPARE(GetProfileBinary(QStringLiteral("Settings"), QStringLiteral("ExplorerPathID")), id);
        // Sections are groups of the profile's file.
        QCOMPARE(QSettings().value(QStringLiteral("Port/Name")).toString(), QStringLiteral("/dev/ttyUSB0"));
        // The file name ending shows that the profile name set in initTestCase supplies the
        // organization and application names of QSettings.
        QVERIFY(QSettings().fileName().endsWith(QStringLiteral("Qel Applikationen/KV Foundation Test.conf")));
    }

    void programFolderAndSiblings()
    {
        QTemporaryDir folder;
        // The directory, the base name and the English resource library path are all derived from
        // the path given here. The library is the base name with "Eng.so" appended, in the same
        // folder.
        SetProgramFilePath(folder.filePath(QStringLiteral("kv-explorer")));
        QCOMPARE(GetProgramDirectory(), folder.path());
        QCOMPARE(GetProgramBaseName(), QStringLiteral("kv-explorer"));
        QCOMPARE(EnglishResourceLibraryPath(), folder.filePath(QStringLiteral("kv-explorerEng.so")));

        QVERIFY(!FileExistsInProgramDirectory(QStringLiteral("kv-tagsmith")));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("kv-tagsmith")));
        // FileExistsInProgramDirectory is true only for files; a directory with the looked-up name
        // counts as absent.
        QVERIFY2(!FileExistsInProgramDirectory(QStringLiteral("kv-tagsmith")), "a folder is not the program");
        QFile manual(folder.filePath(QStringLiteral("Anleitung-Manual RB-KV Basic.pdf")));
        QVERIFY(manual.open(QIODevice::WriteOnly));
        manual.close();
        QVERIFY(FileExistsInProgramDirectory(QStringLiteral("Anleitung-Manual RB-KV Basic.pdf")));
    }

    void startErrorsAreDecoded_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("workingFolder");
        // Each row is the text a failed start reports, prefixed by the step that failed. The
        // decoder maps the strerror wording back to the errno value, and only a chdir failure sets
        // workingFolderFailed. Wording it cannot match gives error 0. The rows are built from
        // strerror at run time, so they match the wording of the current locale.
        QTest::newRow("program missing") << "execv: " + QString::fromLocal8Bit(strerror(ENOENT)) << ENOENT << false;
        QTest::newRow("not executable") << "execv: " + QString::fromLocal8Bit(strerror(EACCES)) << EACCES << false;
        QTest::newRow("working folder missing") << "chdir: " + QString::fromLocal8Bit(strerror(ENOENT)) << ENOENT << true;
        QTest::newRow("out of memory") << "fork: " + QString::fromLocal8Bit(strerror(ENOMEM)) << ENOMEM << false;
        QTest::newRow("unknown wording") << "Unknown error" << 0 << false;
    }

    void startErrorsAreDecoded()
    {
        QFETCH(QString, reported);
        QFETCH(int, error);
        QFETCH(bool, workingFolder);
        const ProgramStartResult result = DecodeStartError(reported);
        // Every row, the unknown one included, must decode as not started.
        QVERIFY(!result.started);
        QCOMPARE(result.error, error);
        QCOMPARE(result.workingFolderFailed, workingFolder);
    }

    void realStartsReportWhatWentWrong()
    {
        QTemporaryDir folder;
        // The script is written with QFile, which does not make it executable, so starting it
        // gives EACCES.
        QFile script(folder.filePath(QStringLiteral("not-executable")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n");
        script.close();

        const ProgramStartResult denied = DesktopStartProgram(script.fileName(), {}, folder.path());
        QVERIFY(!denied.started);
        QCOMPARE(denied.error, EACCES);

        // A missing program gives ENOENT without blaming the working folder.
        const ProgramStartResult missing =
            DesktopStartProgram(folder.filePath(QStringLiteral("kv-imageconv")), {}, folder.path());
        QCOMPARE(missing.error, ENOENT);
        QVERIFY(!missing.workingFolderFailed);

        // An existing program in a missing working folder still reports workingFolderFailed.
        const ProgramStartResult noFolder =
            DesktopStartProgram(QStringLiteral("/bin/true"), {}, folder.filePath(QStringLiteral("gone")));
        QVERIFY(noFolder.workingFolderFailed);

        QVERIFY(DesktopStartProgram(QStringLiteral("/bin/true"), {}, folder.path()).started);
    }

    void waitHookHoldsTheMainWindowOffInput()
    {
        QWidget window;
        auto *button = new QPushButton(QStringLiteral("Verbinden"), &window);
        auto *edit = new QLineEdit(&window);
        edit->move(0, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        // The hook receives the address of this QPointer to learn which window the wait concerns.
        QPointer<QWidget> named(&window);

        // Clicks arrive through the window, as the window system delivers them.
        const QPoint onButton = button->geometry().center();
        // KV_WAIT_DISABLE returns 1 when this call is the one that held the window.
        QCOMPARE(QtWaitHook(KV_WAIT_DISABLE, 0, &named), 1);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QTest::keyClick(edit, Qt::Key_A);
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(edit->text(), QString());
        // Held off input, but neither greyed out nor robbed of its focus.
        QVERIFY(window.isEnabled() && button->isEnabled());
        QCOMPARE(window.focusWidget(), edit);

        // Regression: the held click and key were lost. They run after the
        // wait, in their order, once the program is back in its loop.
        QCOMPARE(QtWaitHook(KV_WAIT_RESTORE, 1, &named), 0);
        QCOMPARE(clicks.count(), 0);
        QTRY_COMPARE(clicks.count(), 1);
        QCOMPARE(edit->text(), QStringLiteral("a"));
        QCOMPARE(KeptInputCount(), 0);
        // Once the window is no longer held, a new click is delivered at once.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QCOMPARE(clicks.count(), 2);
        QVERIFY(!IsHeldForWait(&window));
    }

    void longWaitDropsItsInputButAQuietOneKeepsIt_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("clicks");
        // A wait the user started shows the wait cursor and drops any input that was held. A quiet
        // wait shows no cursor and replays the held click.
        QTest::newRow("long wait the user started") << false << 0;
        QTest::newRow("quiet wait (the idle check)") << true << 1;
    }

    void longWaitDropsItsInputButAQuietOneKeepsIt()
    {
        // Regression: a click made during a long wait (a connect attempt on
        // a silent device) ran when the wait ended, long after the user had
        // moved on.
        QFETCH(bool, quiet);
        QFETCH(int, clicks);
        QWidget window;
        auto *button = new QPushButton(QStringLiteral("Verbinden"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QPointer<QWidget> named(&window);
        // A QuietWait exists only in the quiet row. Resetting it after the restore limits the
        // quiet state to this one wait.
        std::optional<QuietWait> quietWait;
        if (quiet)
            quietWait.emplace();

        QCOMPARE(QtWaitHook(KV_WAIT_DISABLE, 0, &named), 1);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
        // qSleep blocks without processing events, so the click stays held while time passes.
        // After the sleep, the dispatch step shows the wait cursor unless the wait is quiet.
        QTest::qSleep(400);
        QtWaitHook(KV_WAIT_DISPATCH, 0, &named);
        QCOMPARE(IsWaitCursorShown(), !quiet);
        QtWaitHook(KV_WAIT_RESTORE, 1, &named);
        quietWait.reset();
        // Gives any replayed click time to run before the count is checked.
        QTest::qWait(50);
        QCOMPARE(clicked.count(), clicks);
        QCOMPARE(KeptInputCount(), 0);
        // Removing the cursor may take several turns of the event loop.
        QTRY_VERIFY(!IsWaitCursorShown());
        // Input after the wait is taken as usual.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
        QCOMPARE(clicked.count(), clicks + 1);
    }

    // Only the call that actually held the window returns 1. A restore with 0 leaves the hold in
    // place, and the restore with 1 releases it. A window that was disabled before the wait is
    // never held, so DISABLE returns 0 for it.
    void nestedWaitsRestoreOnlyWhatTheyHeld()
    {
        QWidget window;
        window.show();
        QPointer<QWidget> named(&window);
        QCOMPARE(QtWaitHook(KV_WAIT_DISABLE, 0, &named), 1);
        // A wait inside the first one finds the window already held.
        QCOMPARE(QtWaitHook(KV_WAIT_DISABLE, 0, &named), 0);
        QtWaitHook(KV_WAIT_RESTORE, 0, &named);
        QVERIFY(IsHeldForWait(&window));
        QtWaitHook(KV_WAIT_RESTORE, 1, &named);
        QVERIFY(!IsHeldForWait(&window));

        // A window that was disabled before the wait stays as it was.
        window.setEnabled(false);
        QCOMPARE(QtWaitHook(KV_WAIT_DISABLE, 0, &named), 0);
        QtWaitHook(KV_WAIT_RESTORE, 0, &named);
        QVERIFY(!window.isEnabled());
        QVERIFY(!IsHeldForWait(&window));
    }

    // A zero-interval single-shot timer is queued before the call and has run by the time
    // KV_WAIT_DISPATCH returns, so that step processes pending events. A null window is accepted.
    void waitHookDispatchHandlesPendingEvents()
    {
        bool ran = false;
        QTimer::singleShot(0, this, [&ran] { ran = true; });
        QtWaitHook(KV_WAIT_DISPATCH, 0, nullptr);
        QVERIFY(ran);
    }

    void libraryWaitsRunThroughTheInstalledHook()
    {
        // A pseudo-terminal with no device behind it: the identification
        // that OpenPort sends is never answered, so the library waits.
        int master = -1, slave = -1;
        char name[128] = {};
        QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
        QWidget window;
        window.show();
        // From here on, the library's waits go through the hook for this window. The 20 ms timer
        // can fire during OpenPort only because the hook dispatches events, and it records whether
        // the window was held at that moment.
        InstallQtWaitHook(&window);
        bool heldDuringWait = false;
        QTimer::singleShot(20, &window, [&] { heldDuringWait = IsHeldForWait(&window); });
        const int handle = OpenPort(name, 19200, 0, 300);
        // The hook is removed and the terminal closed before any check, so a failing check leaves
        // nothing installed.
        RemoveQtWaitHook();
        ::close(slave);
        ::close(master);
        // A negative handle means the open failed.
        QVERIFY(handle < 0);
        QVERIFY2(heldDuringWait, "the timer ran during the wait and saw the window held");
        QVERIFY(!IsHeldForWait(&window));
    }

    // With a null window pointer, the hook holds whatever QApplication::activeWindow returns.
    // QTRY_COMPARE is used because activation can complete asynchronously with the window system.
    void waitHookWithoutNamedWindowUsesTheActiveOne()
    {
        QWidget window;
        window.show();
        QApplication::setActiveWindow(&window);
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        QCOMPARE(QtWaitHook(KV_WAIT_DISABLE, 0, nullptr), 1);
        QVERIFY(IsHeldForWait(&window));
        QtWaitHook(KV_WAIT_RESTORE, 1, nullptr);
        QVERIFY(!IsHeldForWait(&window));
    }
};

// The macro supplies main for this test class. The .moc include provides the meta-object code that
// a Q_OBJECT class defined in a .cpp file needs.
KV_GUI_TEST_MAIN(FoundationTests)
#include "foundation_tests.moc"
