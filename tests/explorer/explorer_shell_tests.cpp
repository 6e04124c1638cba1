/*
 * Qt Test suite that drives a CKVExplorerApp through its shell: first-start sizing, stored
 * geometry, the size menu, the English library and the restart on a language switch, sibling tools
 * and manuals, command routing, the status bar, toolbars, the progress indicator, titles, document
 * opening and the about box. init gives every test a cleared profile and a temporary program
 * folder, and replaces the Shell services with recorders: message boxes go to m_messages, program
 * starts to m_starts and opened URLs to m_opened. StartApp injects a RecordingDocument through the
 * document factory, so tests can see which commands reach the document. German strings are
 * registered once for the whole run; English appears only when the library is copied beside the
 * program file.
 */
#include "GuiTestMain.h"
#include "../tagsmith/ModalHelper.h"

#include "explorer/CommandActions.h"
#include "explorer/Document.h"
#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/ExplorerStrings.h"
#include "explorer/KVExplorerApp.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/MainFrame.h"
#include "explorer/QelExplorerFrame.h"
#include "ui_shared/AboutDlg.h"
#include "ui_shared/BitmapStatic.h"
#include "ui_shared/Label.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/ShellOpen.h"
#include "ui_shared/StringTable.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QFileDialog>
#include <QMenu>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include <cerrno>
#include <memory>
#include <set>

namespace {

// A document that records what reaches it along the command route.
class RecordingDocument : public CDocument
{
public:
    RecordingDocument()
    {
        // Taken only while interceptSizeCommand is set; otherwise the
        // command passes on to the application.
        MapCommand(ID_STANDARD_SIZE_800, [this] { ++sizeCommands; },
                   [](CCmdUI &) {});
    }

    // For the size command, returning false while not intercepting hands it on along the route, so
    // the application's handler resizes the frame; every other id goes through the normal mapping.
    bool OnCmdMsg(int id, CCmdUI *ui) override
    {
        if (id == ID_STANDARD_SIZE_800 && !interceptSizeCommand)
            return false;
        return CDocument::OnCmdMsg(id, ui);
    }

    // Counts refreshes, so the F5 test can see that the frame's handler reached the document.
    void Refresh() override { ++refreshes; }

    // Returns false for other commands or while port is empty, so the default status text is kept;
    // otherwise it gives the connect status text, then ": " and the port, for example "Verbindung
    // aufbauen zu: /dev/ttyUSB0".
    bool GetCommandPrompt(int id, QString &text) const override
    {
        if (id != ID_CONNECT || port.isEmpty())
            return false;
        text = KVStatusText(ID_CONNECT) + QStringLiteral(": ") + port;
        return true;
    }

    // Set by a test so that the document itself handles the size command.
    bool interceptSizeCommand = false;
    int refreshes = 0;
    int sizeCommands = 0;
    QString port;
};

// The arguments of one recorded startProgram call.
struct StartCall {
    QString program;
    QStringList arguments;
    QString folder;
};

// Creates an empty file, or truncates an existing one. A failed open fails the test, but QVERIFY
// only returns from Touch, so the caller keeps running.
void Touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class ExplorerShellTests : public QObject
{
    Q_OBJECT

private:
    // Temporary folder that serves as the program folder: init points the program file path at
    // kv-explorer inside it, so sibling tools, manuals and the English library are looked for
    // there.
    std::unique_ptr<QTemporaryDir> m_programDir;
    std::unique_ptr<CKVExplorerApp> m_app;
    QStringList m_messages;
    QList<StartCall> m_starts;
    QList<QUrl> m_opened;
    // When true, recorded starts are also passed to DesktopStartProgram, so real start failures
    // such as a missing file produce their messages.
    bool m_realStarts = false;
    // The result that the openUrl recorder reports, used to simulate a missing PDF reader.
    bool m_openSucceeds = true;
    // Not owned; the application owns the document. The factory sets it and cleanup clears it.
    RecordingDocument *m_document = nullptr;

    QString ProgramFile(const QString &name) const { return m_programDir->filePath(name); }

    // Builds a fresh application with the given screen and the recording document, and returns
    // whether InitInstance succeeded. The default screen is 1280 x 1024.
    bool StartApp(const ScreenArea &screen = {QSize(1280, 1024), QRect(0, 0, 1280, 1024)},
                  const QStringList &arguments = {})
    {
        m_app = std::make_unique<CKVExplorerApp>();
        m_app->SetScreenProvider([screen] { return screen; });
        m_app->SetDocumentFactory([this] {
            auto document = std::make_unique<RecordingDocument>();
            m_document = document.get();
            return document;
        });
        return m_app->InitInstance(arguments);
    }

    CMainFrame *Frame() const { return m_app->MainFrame(); }
    QAction *Action(int id) const { return Frame()->CommandAction(id); }

    void InstallEnglishLibrary()
    {
        // Copied under the name kv-explorerEng.so beside the program file, which is where the
        // tests below expect the application to find the English library.
        QVERIFY(QFile::copy(QStringLiteral(KV_EXPLORER_ENGLISH_LIBRARY), ProgramFile(QStringLiteral("kv-explorerEng.so"))));
    }

private slots:
    void initTestCase()
    {
        int count = 0;
        const KVStringResource *german = ExplorerGermanStrings(&count);
        // Registered once for the whole run; cleanup only unloads the library, so these built-in
        // texts stay.
        CStringTable::Instance().AddBuiltIn(german, count);
    }

    void init()
    {
        SetProfileName(kOrganization, kProfileName);
        // Every test starts with an empty profile, so no stored size, language or port carries
        // over from the test before.
        QSettings().clear();
        m_programDir = std::make_unique<QTemporaryDir>();
        SetProgramFilePath(ProgramFile(QStringLiteral("kv-explorer")));
        m_messages.clear();
        m_starts.clear();
        m_opened.clear();
        m_realStarts = false;
        m_openSucceeds = true;
        Shell().messageBox = [this](QWidget *, const QString &text, QMessageBox::Icon) { m_messages.append(text); };
        Shell().startProgram = [this](const QString &program, const QStringList &arguments, const QString &folder) {
            m_starts.append({program, arguments, folder});
            // Without real starts, every call reports a successful start with error 0.
            return m_realStarts ? DesktopStartProgram(program, arguments, folder) : ProgramStartResult{true, 0, false};
        };
        Shell().openUrl = [this](const QUrl &url) {
            m_opened.append(url);
            return m_openSucceeds;
        };
    }

    void cleanup()
    {
        // Only tests that started an application end it here; one that restarts within a test ends
        // the first instance itself.
        if (m_app)
            m_app->ExitInstance();
        m_app.reset();
        m_document = nullptr;
        // Unloads any English library, so the next test is German again.
        CStringTable::Instance().UnloadResourceLibrary();
        ResetShellServices();
        SetProgramFilePath(QString());
        m_programDir.reset();
    }

    void firstStartChoosesTheSizeByTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("localPane");
        QTest::newRow("1280 x 1024") << QSize(1280, 1024) << QSize(1024, 740) << 569;
        QTest::newRow("1024 x 600") << QSize(1024, 600) << QSize(800, 570) << 405;
        QTest::newRow("1024 x 768 is large enough") << QSize(1024, 768) << QSize(1024, 740) << 569;
        QTest::newRow("1023 wide is too narrow") << QSize(1023, 1024) << QSize(800, 570) << 405;
    }

    void firstStartChoosesTheSizeByTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(int, localPane);
        QVERIFY(StartApp({screen, QRect(QPoint(0, 0), screen)}));
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        QCOMPARE(Frame()->size(), window);
        QCOMPARE(Frame()->Splitter()->sizes().value(0), localPane);
        // Centred on the screen.
        QCOMPARE(Frame()->pos(), QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2));
    }

    // A stored geometry is applied as it is, even at a width that is no standard size; the local
    // pane then gets 405 pixels, since no splitter position was stored.
    void storedGeometryIsUsedAsItIs()
    {
        WriteProfileInt(kSectionSettings, kKeyMainWindowSizeX, 900);
        WriteProfileInt(kSectionSettings, kKeyMainWindowSizeY, 650);
        WriteProfileInt(kSectionSettings, kKeyMainWindowPosX, 10);
        WriteProfileInt(kSectionSettings, kKeyMainWindowPosY, 20);
        QVERIFY(StartApp());
        QCOMPARE(Frame()->geometry(), QRect(10, 20, 900, 650));
        QCOMPARE(Frame()->Splitter()->sizes().value(0), 405);
    }

    void geometryAndSplitterArePersistedAndRestored()
    {
        QVERIFY(StartApp());
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        Frame()->setGeometry(30, 40, 870, 610);
        Frame()->Splitter()->setSizes({300, 560});
        // QTRY, because the splitter's new sizes take effect only after layout.
        QTRY_COMPARE(Frame()->Splitter()->sizes().value(0), 300);
        Frame()->close();
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyMainWindowSizeX, 0), 870);
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyMainWindowSizeY, 0), 610);
        // Positions are read with -1 as the default, so a missing key cannot pass for a stored 0.
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyMainWindowPosX, -1), 30);
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyMainWindowPosY, -1), 40);
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyMainSplitterPos, 0), 300);
        m_app->ExitInstance();

        QVERIFY(StartApp());
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        QCOMPARE(Frame()->geometry(), QRect(30, 40, 870, 610));
        QCOMPARE(Frame()->Splitter()->sizes().value(0), 300);
    }

    void sizeMenuChecksTheCurrentStandardSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("state");
        QTest::newRow("800 x 570") << QSize(800, 570) << 1;
        QTest::newRow("1024 x 740") << QSize(1024, 740) << 2;
        QTest::newRow("800 x 600 is no standard size") << QSize(800, 600) << 0;
        QTest::newRow("one pixel wider") << QSize(801, 570) << 0;
        QTest::newRow("1024 x 768 is no standard size") << QSize(1024, 768) << 0;
    }

    void sizeMenuChecksTheCurrentStandardSize()
    {
        QFETCH(QSize, size);
        QFETCH(int, state);
        QVERIFY(StartApp());
        Frame()->resize(size);
        QCOMPARE(Frame()->GetStandardSizeState(), state);
        std::unique_ptr<QMenu> menu(Frame()->CreateSizeMenu(nullptr));
        const QList<QAction *> items = menu->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->text(), QStringLiteral("800 x 600"));
        QCOMPARE(items[1]->text(), QStringLiteral("1024 x 768"));
        QCOMPARE(items[0]->isChecked(), state == 1);
        QCOMPARE(items[1]->isChecked(), state == 2);
    }

    void sizeMenuItemsSetTheStandardSizes()
    {
        // Storing only a width of 900 makes the start size no standard size, so neither menu item
        // is checked at first.
        WriteProfileInt(kSectionSettings, kKeyMainWindowSizeX, 900);
        QVERIFY(StartApp());
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        const QPoint position = Frame()->pos();
        std::unique_ptr<QMenu> menu(Frame()->CreateSizeMenu(nullptr));
        menu->actions().at(1)->trigger();
        QCOMPARE(Frame()->size(), QSize(1024, 740));
        // Choosing a standard size keeps the window's position and changes only its size and the
        // splitter.
        QCOMPARE(Frame()->pos(), position);
        QTRY_COMPARE(Frame()->Splitter()->sizes().value(0), 569);
        menu.reset(Frame()->CreateSizeMenu(nullptr));
        QVERIFY(menu->actions().at(1)->isChecked());
        menu->actions().at(0)->trigger();
        QCOMPARE(Frame()->size(), QSize(800, 570));
        QTRY_COMPARE(Frame()->Splitter()->sizes().value(0), 405);
    }

    void englishLibraryPresentOrAbsent_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("library beside the program: English") << true;
        QTest::newRow("library missing: German, no message") << false;
    }

    void englishLibraryPresentOrAbsent()
    {
        QFETCH(bool, present);
        if (present)
            InstallEnglishLibrary();
        // The language key set to 1 asks for English; without the library the application stays
        // German and shows no message.
        WriteProfileInt(kSectionSettings, kKeyLanguage, 1);
        QVERIFY(StartApp());
        Frame()->UpdateCommandUI();
        QCOMPARE(m_app->IsEnglish(), present);
        QCOMPARE(Action(ID_CONNECT)->toolTip(), present ? QStringLiteral("Connect") : QStringLiteral("Verbinden"));
        QCOMPARE(Frame()->windowTitle(), present ? QStringLiteral("Untitled - KV Explorer")
                                                 : QStringLiteral("Unbenannt - KV Explorer"));
        QCOMPARE(Action(ID_LANGUAGE_ENGLISH)->isChecked(), present);
        QCOMPARE(Action(ID_LANGUAGE_GERMAN)->isChecked(), !present);
        QVERIFY(m_messages.isEmpty());
        // Regression: Qt's own dialogs stayed English in the German interface.
        if (!present && !QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
            QSKIP("Qt's German translation is not installed (qt6-translations-l10n)");
        QFileDialog dialog(Frame());
        // The widget dialog is needed, because only it has the lookInLabel child; the check is
        // skipped when Qt's German translation is not installed.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto *lookIn = dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        QCOMPARE(lookIn->text(), present ? QStringLiteral("Look in:") : QStringLiteral("Suchen in:"));
    }

    void germanIsKeptWithoutTheLanguageSetting()
    {
        // The library beside the program is not enough: without the language key the interface
        // stays German.
        InstallEnglishLibrary();
        QVERIFY(StartApp());
        QVERIFY(!m_app->IsEnglish());
        QCOMPARE(Action(ID_CONNECT)->statusTip(), QStringLiteral("Verbindung aufbauen zu"));
    }

    void englishLibraryCarriesEveryGermanNumber()
    {
        QVERIFY(CStringTable::Instance().LoadResourceLibrary(QStringLiteral(KV_EXPLORER_ENGLISH_LIBRARY)));
        const QList<unsigned> german = CStringTable::Instance().BuiltInIds();
        const QList<unsigned> english = CStringTable::Instance().LibraryIds();
        std::set<unsigned> germanIds(german.begin(), german.end());
        std::set<unsigned> englishIds(english.begin(), english.end());
        // Both directions are checked, so a text missing from either table fails with its id.
        for (unsigned id : germanIds)
            QVERIFY2(englishIds.count(id), qPrintable(QStringLiteral("no English text for %1").arg(id)));
        for (unsigned id : englishIds)
            QVERIFY2(germanIds.count(id), qPrintable(QStringLiteral("no German text for %1").arg(id)));
        // Commands keep their two parts in English too.
        QCOMPARE(KVTooltipText(ID_APP_EXIT), QStringLiteral("Exit"));
    }

    void languageSwitchRestartsTheProgram()
    {
        QVERIFY(StartApp());
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        // German while German: nothing happens.
        QVERIFY(Frame()->RouteCommand(ID_LANGUAGE_GERMAN));
        QVERIFY(!m_app->RestartPending());
        QVERIFY(Frame()->isVisible());

        QVERIFY(Frame()->RouteCommand(ID_LANGUAGE_ENGLISH));
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyLanguage, 0), 1);
        QVERIFY(m_app->RestartPending());
        // Switching language stores the choice, hides the frame and leaves the restart pending;
        // ExitInstance then starts the program file exactly once, with no arguments.
        QVERIFY(!Frame()->isVisible());
        m_app->ExitInstance();
        QCOMPARE(m_starts.size(), 1);
        QCOMPARE(m_starts[0].program, ProgramFile(QStringLiteral("kv-explorer")));
        QVERIFY(m_starts[0].arguments.isEmpty());

        // The restarted program comes up in English and can switch back.
        InstallEnglishLibrary();
        QVERIFY(StartApp());
        QVERIFY(m_app->IsEnglish());
        QVERIFY(Frame()->RouteCommand(ID_LANGUAGE_ENGLISH));
        QVERIFY(!m_app->RestartPending());
        QVERIFY(Frame()->RouteCommand(ID_LANGUAGE_GERMAN));
        // Read with 1 as the default, so 0 proves that the German choice was written.
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyLanguage, 1), 0);
        QVERIFY(m_app->RestartPending());
    }

    void siblingToolsFollowTheirFiles_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("manual");
        QTest::newRow("Tagsmith") << int(ID_TAGSMITH) << QStringLiteral("kv-tagsmith") << false;
        QTest::newRow("ImageConverter") << int(ID_IMAGE_CONVERTER) << QStringLiteral("kv-imageconv") << false;
        QTest::newRow("Basic manual") << int(ID_BASIC_HELP) << QStringLiteral("Anleitung-Manual RB-KV Basic.pdf") << true;
    }

    void siblingToolsFollowTheirFiles()
    {
        QFETCH(int, command);
        QFETCH(QString, file);
        QFETCH(bool, manual);
        QVERIFY(StartApp());
        Frame()->UpdateCommandUI();
        QVERIFY(!Action(command)->isEnabled());

        Touch(ProgramFile(file));
        Frame()->UpdateCommandUI();
        QVERIFY(Action(command)->isEnabled());
        QVERIFY(Frame()->RouteCommand(command));
        if (manual) {
            QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(ProgramFile(file))});
        } else {
            QCOMPARE(m_starts.size(), 1);
            QCOMPARE(m_starts[0].program, ProgramFile(file));
            QCOMPARE(m_starts[0].folder, m_programDir->path());
        }
        QVERIFY(m_messages.isEmpty());

        // The file vanishes while the button is still enabled.
        QVERIFY(QFile::remove(ProgramFile(file)));
        // With real starts on, the command runs from its still-enabled action and reports the
        // missing file by name; the next update then disables the action.
        m_realStarts = true;
        QVERIFY(Frame()->RouteCommand(command));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Hilfedatei <%1> nicht vorhanden!").arg(file)});
        Frame()->UpdateCommandUI();
        QVERIFY(!Action(command)->isEnabled());
    }

    void idleUpdatesFollowTheFolderWithoutBeingAsked()
    {
        QVERIFY(StartApp());
        QVERIFY(!Action(ID_TAGSMITH)->isEnabled());
        Touch(ProgramFile(QStringLiteral("kv-tagsmith")));
        // No update is requested here; the idle update must enable the action within 3 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(Action(ID_TAGSMITH)->isEnabled(), 3000);
        QVERIFY(QFile::remove(ProgramFile(QStringLiteral("kv-tagsmith"))));
        // Input makes the program update as soon as it is idle again.
        QTest::mouseMove(Frame());
        QTest::keyClick(Frame(), Qt::Key_Shift);
        QTRY_VERIFY_WITH_TIMEOUT(!Action(ID_TAGSMITH)->isEnabled(), 3000);
    }

    void toolStartFailuresGiveTheirMessages_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("workingFolder");
        QTest::addColumn<QString>("message");
        QTest::newRow("out of memory: 206") << ENOMEM << false << QStringLiteral("Nicht genüngend Systemresourcen vorhanden!");
        QTest::newRow("no process slot: 206") << EAGAIN << false << QStringLiteral("Nicht genüngend Systemresourcen vorhanden!");
        QTest::newRow("file missing: 209") << ENOENT << false << QStringLiteral("Hilfedatei <kv-tagsmith> nicht vorhanden!");
        QTest::newRow("folder missing: 210") << ENOENT << true << QStringLiteral("Pfad </opt/kv> für Hilfedatei nicht vorhanden");
        QTest::newRow("anything else: 211") << EACCES << false << QStringLiteral("Unbekannter Fehler 13 ");
    }

    void toolStartFailuresGiveTheirMessages()
    {
        QFETCH(int, error);
        QFETCH(bool, workingFolder);
        QFETCH(QString, message);
        // Captures error and workingFolder by reference; the lambda is replaced by cleanup's
        // ResetShellServices before they go out of scope.
        Shell().startProgram = [&](const QString &, const QStringList &, const QString &) {
            return ProgramStartResult{false, error, workingFolder};
        };
        QVERIFY(!ShellOpenTool(nullptr, QStringLiteral("/opt/kv"), QStringLiteral("kv-tagsmith")));
        QCOMPARE(m_messages, QStringList{message});
        // An empty tool name fails without a further message.
        QVERIFY(!ShellOpenTool(nullptr, QStringLiteral("/opt/kv"), QString()));
        QCOMPARE(m_messages.size(), 1);
    }

    void programHelpOpensTheManual()
    {
        QVERIFY(StartApp());
        // The program help opens the Dadar manual beside the program; while it is missing, only
        // the file message appears and nothing is opened.
        QVERIFY(Frame()->RouteCommand(ID_HELP));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Hilfedatei <Anleitung-Manual RB-KV Dadar.pdf> nicht vorhanden!")});
        QVERIFY(m_opened.isEmpty());

        Touch(ProgramFile(QStringLiteral("Anleitung-Manual RB-KV Dadar.pdf")));
        m_messages.clear();
        // With the file present but no viewer able to open it, the message about a missing PDF
        // reader appears instead.
        m_openSucceeds = false;
        QVERIFY(Frame()->RouteCommand(ID_HELP));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith(QStringLiteral("Zum Anzeigen der Hilfe wird ein Programm zum Lesen von PDF-Dateien")));

        m_messages.clear();
        m_openSucceeds = true;
        QVERIFY(Frame()->RouteCommand(ID_HELP));
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_opened.last(), QUrl::fromLocalFile(ProgramFile(QStringLiteral("Anleitung-Manual RB-KV Dadar.pdf"))));

        m_messages.clear();
        // A program folder that does not exist gives the path message with that folder, before any
        // file is looked at.
        QVERIFY(!ShellOpenManual(nullptr, ProgramFile(QStringLiteral("gone")), QStringLiteral("x.pdf")));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Pfad <%1> für Hilfedatei nicht vorhanden").arg(ProgramFile(QStringLiteral("gone")))});
    }

    void commandsTravelThePanesBeforeFrameAndApplication()
    {
        QVERIFY(StartApp());
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        const QSize before = Frame()->size();
        // The document handles 32777 before the application can.
        m_document->interceptSizeCommand = true;
        QVERIFY(Frame()->RouteCommand(ID_STANDARD_SIZE_800));
        QCOMPARE(m_document->sizeCommands, 1);
        QCOMPARE(Frame()->size(), before);

        // Commands no target handles yet are disabled; the shell's are enabled.
        Frame()->UpdateCommandUI();
        QVERIFY(!Action(ID_CONNECT)->isEnabled());
        QVERIFY(!Action(ID_COPY_FROM_DEVICE)->isEnabled());
        for (int id : {ID_REFRESH, ID_STANDARD_SIZE, ID_APP_ABOUT, ID_APP_EXIT, ID_HELP, ID_FILE_OPEN, ID_FILE_SAVE})
            QVERIFY2(Action(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(!Frame()->RouteCommand(ID_CONNECT));

        // F5 refreshes through the frame's handler.
        QApplication::setActiveWindow(Frame());
        QVERIFY(QTest::qWaitForWindowActive(Frame()));
        QTest::keyClick(Frame(), Qt::Key_F5);
        QCOMPARE(m_document->refreshes, 1);
    }

    void statusBarShowsTheCommandTexts()
    {
        QVERIFY(StartApp());
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        QStatusBar *bar = Frame()->statusBar();
        QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("idleMessage"))->text(),
                 QStringLiteral("Drücken Sie F1, um die Hilfefunktion zu aktivieren"));

        QToolBar *local = Frame()->GetLocalFrame()->ToolBar();
        QWidget *button = local->widgetForAction(Action(ID_STANDARD_SIZE));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Standardgröße"));
        // An enter event on the toolbar button puts the command's status text into the status bar,
        // as a resting pointer would.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(button, &enter);
        QCOMPARE(bar->currentMessage(), QStringLiteral("Voreingestellte Fenstergröße auswählen"));

        // The connect command names the port in its status text.
        m_document->port = QStringLiteral("/dev/ttyUSB0");
        // The update asks the document for the connect prompt, which changes only the status tip;
        // the tooltip keeps the short name.
        Frame()->UpdateCommandUI();
        QCOMPARE(Action(ID_CONNECT)->statusTip(), QStringLiteral("Verbindung aufbauen zu: /dev/ttyUSB0"));
        QCOMPARE(Action(ID_CONNECT)->toolTip(), QStringLiteral("Verbinden"));
    }

    void toolbarsCarryTheirButtons()
    {
        QVERIFY(StartApp());
        const auto commandsOf = [](QToolBar *bar) {
            QList<int> ids;
            // Separators are recorded as 0, and every other action as the command id kept in its
            // data.
            for (QAction *action : bar->actions())
                ids.append(action->isSeparator() ? 0 : action->data().toInt());
            return ids;
        };
        QCOMPARE(commandsOf(Frame()->GetLocalFrame()->ToolBar()),
                 (QList<int>{ID_APP_EXIT, 0, ID_STANDARD_SIZE, 0, ID_IMAGE_CONVERTER, ID_TAGSMITH, ID_BASIC_HELP, 0,
                             ID_HELP, ID_APP_ABOUT, 0, ID_LANGUAGE_GERMAN, ID_LANGUAGE_ENGLISH}));
        QCOMPARE(commandsOf(Frame()->GetDeviceFrame()->DeviceToolBar()),
                 (QList<int>{ID_SELECT_DEVICE, ID_CONNECT, 0, ID_FOLDER_APPLICATION, ID_FOLDER_LOG, ID_FOLDER_SYSTEM}));
        QCOMPARE(commandsOf(Frame()->GetDeviceFrame()->TransferToolBar()),
                 (QList<int>{ID_COPY_FROM_DEVICE, ID_COPY_TO_DEVICE}));
        QCOMPARE(Frame()->GetLocalFrame()->ToolBar()->iconSize(), QSize(48, 32));
        QCOMPARE(Frame()->GetDeviceFrame()->TransferToolBar()->iconSize(), QSize(16, 210));
        QCOMPARE(Frame()->GetDeviceFrame()->TransferToolBar()->orientation(), Qt::Vertical);
        // The window has no menu bar; every command is reached through the toolbars.
        QVERIFY(Frame()->menuWidget() == nullptr);
    }

    void statusProgressIndicator()
    {
        QVERIFY(StartApp());
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        // The first parameter is the progress value; a nonzero second one sets the range, creating
        // the indicator if needed, and -1 removes it.
        const auto send = [this](qintptr wParam, qintptr lParam) {
            CExplorerMessage message(WM_STATUS_PROGRESS, wParam, lParam);
            QCoreApplication::sendEvent(Frame(), &message);
        };
        send(10, 0);  // no indicator yet: nothing to set
        QVERIFY(!Frame()->ProgressIndicator());

        send(0, 2048);
        QProgressBar *progress = Frame()->ProgressIndicator();
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(progress->maximum(), 2048);
        QCOMPARE(progress->parentWidget(), Frame()->statusBar());
        // The right half of the message pane, kept clear of its right end.
        const QWidget *firstIndicator = Frame()->statusBar()->findChild<QLabel *>(QStringLiteral("indicator59137"));
        const int paneRight = firstIndicator->x();
        // For example, a first indicator at x 600 with a status bar 20 pixels high gives a
        // progress bar from 300 to 580.
        QCOMPARE(progress->x(), paneRight - paneRight / 2);
        QCOMPARE(progress->x() + progress->width(), paneRight - Frame()->statusBar()->height());

        send(700, 0);
        QCOMPARE(progress->value(), 700);
        send(0, 100);  // a new range on the same indicator
        // A new range reuses the same indicator instead of creating another one.
        QCOMPARE(Frame()->ProgressIndicator(), progress);
        QCOMPARE(progress->maximum(), 100);
        send(0, -1);
        QVERIFY(!Frame()->ProgressIndicator());
    }

    void titleNamesTheDocument()
    {
        QVERIFY(StartApp());
        QCOMPARE(Frame()->windowTitle(), QStringLiteral("Unbenannt - KV Explorer"));
        // The title follows the document's title as soon as it is set.
        m_document->SetTitle(QStringLiteral("COM3"));
        QCOMPARE(Frame()->windowTitle(), QStringLiteral("COM3 - KV Explorer"));
    }

    void commandLineOpensADocumentFile()
    {
        // A document file named on the command line is opened at start, names the title and
        // becomes the first recent file.
        const QString path = ProgramFile(QStringLiteral("sitzung.kvx"));
        Touch(path);
        QVERIFY(StartApp({QSize(1280, 1024), QRect(0, 0, 1280, 1024)}, {path}));
        QCOMPARE(m_document->GetPathName(), path);
        QCOMPARE(Frame()->windowTitle(), QStringLiteral("sitzung.kvx - KV Explorer"));
        QCOMPARE(GetProfileString(kSectionRecentFiles, QStringLiteral("File1")), path);
    }

    void unreadableDocumentFailsTheStart()
    {
        const QString path = ProgramFile(QStringLiteral("fehlt.kvx"));
        // A document that cannot be read makes InitInstance fail, with one message naming the
        // path.
        QVERIFY(!StartApp({QSize(1280, 1024), QRect(0, 0, 1280, 1024)}, {path}));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Das Dokument <%1> konnte nicht geöffnet werden.").arg(path)});
    }

    // Ctrl+O, a file typed into the open dialog, Enter: a file that is not a
    // document (a picture, a text) gives the one message that says so.
    void openingAFileThatIsNoDocument_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("message");
        // Rows whose bytes are no document get the damaged-format message, with the path filled in
        // at its placeholder.
        const QString damaged = QStringLiteral("Unerwartetes Dateiformat in <%1>.");
        QTest::newRow("picture") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false << damaged;
        QTest::newRow("text") << QByteArray("Schlüssel 1A2B3C4D\n") << false << damaged;
        // A whole document of a newer program still opens, with its notice.
        QTest::newRow("newer document") << QByteArray("\x02\0\0\0\x00\x03\0\0\0\0", 10) << true
                                        << KVString(IDS_NEWER_DOCUMENT);
    }

    void openingAFileThatIsNoDocument()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        QFETCH(QString, message);
        const QString path = ProgramFile(QStringLiteral("bild.dat"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Built without StartApp, so the application's own document, not the recording one, reads
        // the file.
        m_app = std::make_unique<CKVExplorerApp>();
        m_app->SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(m_app->InitInstance({}));
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        bool typed = false;
        WhenModalShows<QFileDialog>([&typed, path](QFileDialog *dialog) {
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name)
                return dialog->reject();
            // The path as pasted (typing opens the completer, which takes Enter).
            name->setFocus();
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
            typed = true;
            // A dialog that did not take the path must not hold the test.
            QTimer::singleShot(3000, dialog, [dialog] { dialog->reject(); });
        });
        QTest::keyClick(Frame(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(typed);
        // The placeholder is filled only for texts that have one, so the notice for the newer
        // document is compared as it is.
        QCOMPARE(m_messages, QStringList{message.contains(QLatin1String("%1")) ? message.arg(path) : message});
        // The title starts with the file name only when the document was opened.
        QCOMPARE(Frame()->windowTitle().startsWith(QStringLiteral("bild.dat")), opens);
    }

    void aboutBoxShowsTheVersionAndLinks()
    {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("KV Explorer Info"));
        QCOMPARE(about.VersionLabel()->text(), QStringLiteral("KV Explorer Version " KV_PACKAGE_VERSION));
        // The bitmap is drawn transparently at 128 x 128.
        QVERIFY(about.Bitmap()->TransparentDrawing());
        QCOMPARE(about.Bitmap()->Bitmap().size(), QSize(128, 128));
        // Both links share the link look: blue text, underline and a pointing-hand cursor.
        for (CLabel *link : {about.MailLink(), about.WebLink()}) {
            QVERIFY(link->IsLink());
            QCOMPARE(link->TextColor(), QColor(0, 0, 255));
            QVERIFY(link->font().underline());
            QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        }
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // Clicking the web link hands its URL to the openUrl recorder, so it is the first entry in
        // m_opened.
        QTest::mouseClick(about.WebLink(), Qt::LeftButton);
        QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("http://www.qel-applikationen.example"))});
        // The mail link shows the address and opens it as a mail link.
        QCOMPARE(about.MailLink()->text(), QStringLiteral("info@qel-applikationen.example"));
        QTest::mouseClick(about.MailLink(), Qt::LeftButton);
        // The mail link shows the bare address but opens it with the mailto scheme, as the second
        // entry.
        QCOMPARE(m_opened.value(1), QUrl(QStringLiteral("mailto:info@qel-applikationen.example")));
    }
};

KV_GUI_TEST_MAIN(ExplorerShellTests)
#include "explorer_shell_tests.moc"
