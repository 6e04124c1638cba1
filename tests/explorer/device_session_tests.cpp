// The explorer's device session against the simulated device on a real
// pseudo-terminal: connecting, listing, the idle poll and its deferred
// commands, the device list and its context menu, delete and rename, the
// firmware update, the clock and the document file.
#include "GuiTestMain.h"

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "TcpLineRelay.h"

#include "explorer/DeviceFileEntry.h"
#include "explorer/DeviceServices.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/ExplorerStrings.h"
#include "explorer/KVExplorerApp.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/KVExplorerView.h"
#include "explorer/MainFrame.h"
#include "explorer/QelExplorerFrame.h"
#include "explorer/SortedHeaderCtrl.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/RenameDlg.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/Version.h"
#include "ui_shared/WaitHook.h"

#include <netdb.h>

#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QDataStream>
#include <QStatusBar>
#include <QToolBar>
#include <QHeaderView>
#include <QScrollBar>
#include <QToolButton>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Command bytes of the device protocol that the tests look for in the simulator's recorded
// requests. Payloads keeps only requests whose command byte equals one of these, so a wrong value
// here makes those comparisons see no requests at all.
constexpr uint8_t kOpenDirectory = 0x11;
constexpr uint8_t kDelete = 0x19;
constexpr uint8_t kRename = 0x1A;
constexpr uint8_t kFirmwareUpdate = 0x1C;
constexpr uint8_t kIdent = 0xF0;
constexpr uint8_t kSetClock = 0xF9;
constexpr uint8_t kReadClock = 0xFA;

// Copies a recorded request payload byte for byte into a QByteArray, so payloads can be compared
// with string literals. An empty payload compares equal to QByteArray(), which is how the root
// listing's request is recognised.
QByteArray Text(const std::vector<uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Collects the names of the document's entries in the document's own order; tests compare this
// with RowNames to check that the view shows exactly what the document holds.
QStringList Names(const CKVExplorerDoc &document)
{
    QStringList names;
    for (const DeviceFileEntry *entry : document.Entries())
        names.append(entry->name);
    return names;
}

// Reads the first column of every top-level row from top to bottom, that is, in display order and
// not sorted.
QStringList RowNames(const CKVExplorerView &view)
{
    QStringList names;
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        names.append(view.topLevelItem(i)->text(0));
    return names;
}

// One context menu action as the tests see it: its text and whether it is enabled. The defaulted
// operator== lets QCOMPARE compare whole lists of them.
struct MenuItem {
    QString text;
    bool enabled;
    bool operator==(const MenuItem &) const = default;
};

// QTest finds this overload to print a MenuItem when a QCOMPARE of menu lists fails. The text gets
// " (an)" or " (aus)" appended for enabled or disabled. qstrdup is used because QTest frees the
// returned string with delete[].
char *toString(const MenuItem &item)
{
    return qstrdup(qPrintable(item.text + (item.enabled ? QStringLiteral(" (an)") : QStringLiteral(" (aus)"))));
}

} // namespace

// Each test function gets a fresh device folder, simulator and pseudo-terminal server from init,
// and cleanup tears them down again. Most tests either build a bare document and view with
// MakeSession or run the whole program through CKVExplorerApp.
class DeviceSessionTests : public QObject
{
    Q_OBJECT

private:
    // Temporary folder that the simulator serves as the device's file system. Its name holds the
    // process id and the test function, and it is emptied before use and removed in cleanup.
    fs::path m_root;
    // The server is built on a reference to this simulator, so cleanup must stop and reset the
    // server before the simulator goes.
    std::unique_ptr<kvsim::DeviceSimulator> m_sim;
    std::unique_ptr<kvsim::PtyDeviceServer> m_server;
    // Parent of the view, so resetting it also deletes the view that m_view points to.
    std::unique_ptr<QWidget> m_window;
    // Held apart from the window; DestroySession resets the window first, so the view never
    // outlives the document it reads from.
    std::unique_ptr<CKVExplorerDoc> m_doc;
    // Not owning: the window deletes the view, and DestroySession clears this pointer first.
    CKVExplorerView *m_view = nullptr;
    // Texts that the program sends to Shell().messageBox. init installs a hook that records them
    // here in place of a real message box.
    QStringList m_messages;

    // The slave side of the pseudo-terminal, which the program opens as its serial port and also
    // uses as the document title.
    QString Port() const { return QString::fromStdString(m_server->SlavePath()); }

    // Writes a file of `size` bytes of 'x' under the device root. A name such as "FW/x" needs its
    // folder to exist already, because ofstream creates no directories. The temporary stream
    // closes at the end of the statement, so the file is complete before the next listing.
    void PutFile(const std::string &name, size_t size = 10)
    {
        std::ofstream(m_root / name, std::ios::binary) << std::string(size, 'x');
    }

    // A document and its device list in a window, as the program has them.
    void MakeSession(const QString &port)
    {
        // The session is built without the application object. Only the document's callbacks
        // connect it to the port and to this window.
        m_window = std::make_unique<QWidget>();
        m_window->resize(500, 300);
        m_doc = std::make_unique<CKVExplorerDoc>();
        m_doc->SetMainWindow(m_window.get());
        m_doc->SetIdleInterval(60000);  // tests run the poll themselves
        // The first callable supplies the port name for OnConnect. The second is the device
        // chooser that OnSelectDevice runs; it is left empty here, and the tests that need it set
        // their own.
        m_doc->SetPortSelection({[port] { return port; }, {}});
        // The window becomes the parent and so owns the view; the document pointer is only
        // borrowed.
        m_view = new CKVExplorerView(m_doc.get(), m_window.get());
        m_view->resize(500, 300);
        // The wait hook is tied to this window. DestroySession removes it before the window is
        // deleted.
        InstallQtWaitHook(m_window.get());
        // A new document takes its title from the port; an empty port gives "Unbekannt".
        QVERIFY(m_doc->OnNewDocument());
    }

    // OnConnect returns with the link already up, but the rows reach the view later. QTRY_COMPARE
    // therefore waits until the view has as many rows as the document has entries.
    void Connect()
    {
        m_doc->OnConnect();
        QVERIFY(m_doc->IsConnected());
        QTRY_COMPARE(m_view->topLevelItemCount(), m_doc->EntryCount());
    }

    // The hook goes first, then the window with its view, then the document. Tearing down the
    // session writes the last used folder and the column widths to the profile, and several tests
    // read those values right after this call.
    void DestroySession()
    {
        RemoveQtWaitHook();
        m_view = nullptr;
        m_window.reset();
        m_doc.reset();
    }

    // Returns the payloads of every recorded request with the given command, in the order they
    // were sent. Calling m_sim->ClearRequests() just before an action limits the result to that
    // action's requests.
    QList<QByteArray> Payloads(uint8_t command) const
    {
        QList<QByteArray> payloads;
        for (const kvsim::Request &request : m_sim->Requests())
            if (request.command == command)
                payloads.append(Text(request.payload));
        return payloads;
    }

    // Asks the document for a command's check mark through a CCmdUI, the same way the frame
    // updates its buttons, and returns whether it came back checked.
    bool Checked(int id)
    {
        CCmdUI ui(id);
        m_doc->OnCmdMsg(id, &ui);
        return ui.IsChecked();
    }

    // Clears the old selection first, so that only the listed rows end up selected. The rows must
    // already exist in the view.
    void SelectRows(const QList<int> &rows)
    {
        m_view->clearSelection();
        for (int row : rows)
            m_view->topLevelItem(row)->setSelected(true);
    }

    // Builds the context menu for the current selection without showing it and records every
    // action. The unique_ptr deletes the menu on return, since it has no parent.
    QList<MenuItem> MenuItems()
    {
        std::unique_ptr<QMenu> menu(m_view->CreateContextMenu(nullptr));
        QList<MenuItem> items;
        for (QAction *action : menu->actions())
            items.append({action->text(), action->isEnabled()});
        return items;
    }

    // Writes the start of a document file by hand in little-endian order. The count sits where a
    // saved file has its mark. With a version of 0 or more, a quint16 version and a qint32 zero
    // follow. The default of -1 writes the count alone, which makes a damaged file. The QFile
    // closes when it goes out of scope, so everything is on disk before OnOpenDocument reads it.
    void WriteDocumentFile(const QString &path, qint32 count, int version = -1)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QDataStream out(&file);
        out.setByteOrder(QDataStream::LittleEndian);
        out << count;
        if (version >= 0)
            out << quint16(version) << qint32(0);
    }

private slots:
    // Registers the German built-in strings once for the whole run, so every expected text in
    // these tests is German unless a test loads another language.
    void initTestCase()
    {
        int count = 0;
        const KVStringResource *german = ExplorerGermanStrings(&count);
        CStringTable::Instance().AddBuiltIn(german, count);
    }

    // Runs before each test function and each data row. It clears the settings store so that no
    // folder, width or language carries over from an earlier test.
    void init()
    {
        SetProfileName(kOrganization, kProfileName);
        QSettings().clear();
        // A one-second port time-out, which the long connect-wait test relies on. The
        // failed-connect cases lower it to 300 ms.
        WriteProfileInt(kSectionPort, kKeyPortTimeout, 1000);
        // The delete question has tests of its own.
        WriteProfileInt(kSectionSettings, kKeyConfirmDeviceDelete, 0);
        m_messages.clear();
        // Replaces the program's message box with a recorder, so no modal box blocks the test and
        // m_messages shows exactly what would have been said.
        Shell().messageBox = [this](QWidget *, const QString &text, QMessageBox::Icon) { m_messages.append(text); };

        // Data rows of the same function get the same name, and remove_all clears whatever an
        // earlier row left behind.
        m_root = fs::temp_directory_path() / ("kv-session-" + std::to_string(::getpid()) + "-" + QTest::currentTestFunction());
        fs::remove_all(m_root);
        std::string error;
        QVERIFY2(kvsim::PrepareDeviceRoot(m_root.string(), true, error), error.c_str());  // Log, FW, Setup
        // The simulator serves the prepared folder. The server below puts it on a real
        // pseudo-terminal.
        m_sim = std::make_unique<kvsim::DeviceSimulator>(kvsim::SimConfig{.root = m_root.string()});
        m_server = std::make_unique<kvsim::PtyDeviceServer>(*m_sim);
        // The slave path that Port() returns is only known after a successful Start().
        QVERIFY(m_server->Start());
    }

    // Runs after each test function and data row. The order matters: the session closes the port
    // first, then any message windows go, then the server is stopped and reset before the
    // simulator it refers to.
    void cleanup()
    {
        DestroySession();
        CloseAllMessageWindows();
        m_server->Stop();
        m_server.reset();
        m_sim.reset();
        // Removes the message box hook from init, along with any other shell service a test
        // replaced.
        ResetShellServices();
        fs::remove_all(m_root);
    }

    // ---- the whole program -------------------------------------------------

    void programConnectsListsAndUpdatesItsCommands()
    {
        // The program reads its port from the profile at start-up, so the name must be written
        // before InitInstance.
        WriteProfileString(kSectionPort, kKeyPortName, Port());
        CKVExplorerApp app;
        // A fixed 1280 x 1024 screen, so that window sizes and standard sizes do not depend on the
        // machine running the tests.
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        CMainFrame *frame = app.MainFrame();
        auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
        QVERIFY(document);
        // Pushes the idle poll a minute away, so no poll request mixes into the ones this test
        // counts.
        document->SetIdleInterval(60000);
        CKVExplorerView *view = frame->GetDeviceFrame()->GetView();
        const auto action = [frame](int id) { return frame->CommandAction(id); };
        const auto rows = [view] { return RowNames(*view); };
        // The main window's title is the port name, a dash and the program name.
        QCOMPARE(frame->windowTitle(), Port() + QStringLiteral(" - KV Explorer"));

        action(ID_CONNECT)->trigger();
        QVERIFY(document->IsConnected());
        QTRY_VERIFY(rows().contains(QStringLiteral("Readme.txt")));
        // Action states follow the document only after UpdateCommandUI, so every check of a
        // button's state below comes after a call to it.
        frame->UpdateCommandUI();
        QVERIFY(action(ID_CONNECT)->isChecked());
        QVERIFY(!action(ID_SELECT_DEVICE)->isEnabled());
        // With an empty settings store, the first connection starts in the application folder.
        QVERIFY(action(ID_FOLDER_APPLICATION)->isChecked());
        const QString prompt = QStringLiteral("Verbindung aufbauen zu: ") + Port();
        QCOMPARE(action(ID_CONNECT)->statusTip(), prompt);
        QCOMPARE(frame->GetDeviceFrame()->GetMessageString(ID_CONNECT), prompt);
        // Command prompts go to the main window's status bar.
        QCOMPARE(frame->GetDeviceFrame()->GetMessageBar(), frame->statusBar());

        action(ID_FOLDER_LOG)->trigger();
        QTRY_COMPARE(rows(), (QStringList{"20240115.log", "20240116.log"}));
        frame->UpdateCommandUI();
        QVERIFY(action(ID_FOLDER_LOG)->isChecked());
        QVERIFY(!action(ID_FOLDER_APPLICATION)->isChecked());

        // The program's copy handlers enable 32790 with a selection; here
        // handlers that record the copy take their place.
        view->selectAll();
        // The copy command is already enabled by the program's own handlers once rows are
        // selected.
        frame->UpdateCommandUI();
        QVERIFY(action(ID_COPY_FROM_DEVICE)->isEnabled());
        QStringList copied;
        // Only the first handler, which receives the selected entries, is given. The other two are
        // left empty, which is why copying to the device is disabled below.
        view->SetCopyHandlers({[&copied](const QList<DeviceFileEntry *> &entries) {
                                   for (const DeviceFileEntry *entry : entries)
                                       copied.append(entry->name);
                               },
                               {}, {}});
        frame->UpdateCommandUI();
        QVERIFY(action(ID_COPY_FROM_DEVICE)->isEnabled());
        QVERIFY(!action(ID_COPY_TO_DEVICE)->isEnabled());
        // A drag that ends over the device list, a toolbar or outside the
        // program copies nothing; over the local file list it copies every
        // selected file.
        view->FinishDrag(view->viewport());
        view->FinishDrag(frame->GetDeviceFrame()->DeviceToolBar());
        view->FinishDrag(nullptr);
        QVERIFY(copied.isEmpty());
        // Only the local file list's viewport counts as a target, and both selected log files
        // arrive in device order.
        view->FinishDrag(frame->GetLocalFrame()->GetFileListView()->viewport());
        QCOMPARE(copied, (QStringList{"20240115.log", "20240116.log"}));

        // The firmware update from the system folder ends the connection.
        action(ID_FOLDER_SYSTEM)->trigger();
        QTRY_COMPARE(rows(), QStringList{"Update.cry"});
        view->topLevelItem(0)->setSelected(true);
        frame->UpdateCommandUI();
        QVERIFY(action(ID_FIRMWARE_UPDATE)->isEnabled());
        // Cleared so that only the update's own request is counted.
        m_sim->ClearRequests();
        // RouteCommand returns true when some part of the frame handled the command.
        QVERIFY(frame->RouteCommand(ID_FIRMWARE_UPDATE));
        // In the system folder the update names the file with its /FW path.
        QCOMPARE(Payloads(kFirmwareUpdate), QList<QByteArray>{"/FW/Update.cry"});
        // The one message tells the user that the update started.
        QCOMPARE(m_messages.size(), 1);
        QTRY_COMPARE(view->topLevelItemCount(), 0);
        frame->UpdateCommandUI();
        QVERIFY(!action(ID_CONNECT)->isChecked());
        QVERIFY(action(ID_SELECT_DEVICE)->isEnabled());
        QVERIFY(!action(ID_FOLDER_SYSTEM)->isEnabled());

        // Leaving the program stores the last used folder, here the system folder where the
        // session ended.
        app.ExitInstance();
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyLastUsedId, 0), int(ID_FOLDER_SYSTEM));
    }

    void connectButtonAndUnplugAsTheUserSeesThem()
    {
        WriteProfileString(kSectionPort, kKeyPortName, Port());
        CKVExplorerApp app;
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        CMainFrame *frame = app.MainFrame();
        auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
        // The window must be on screen before mouse clicks reach the button and before grab()
        // gives a real picture.
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        auto *button = qobject_cast<QToolButton *>(
            frame->GetDeviceFrame()->DeviceToolBar()->widgetForAction(frame->CommandAction(ID_CONNECT)));
        QVERIFY(button);
        // The button's look while disconnected, compared below with its look in the connected
        // state and after the unplug.
        const QImage disconnected = button->grab().toImage();

        // Regression: the button looked the same in both states.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(document->IsConnected());
        QTRY_VERIFY(button->isChecked());
        QTRY_VERIFY(button->grab().toImage() != disconnected);

        // Unplugged: the next poll drops the link. Regression: the buttons
        // stayed enabled until the next idle tick, and nothing said why
        // the list emptied.
        document->SetIdleInterval(50);
        document->OnFolderCommand(ID_FOLDER_APPLICATION);  // restarts the poll's timer
        QAction *log = frame->CommandAction(ID_FOLDER_LOG);
        // Waiting for the log button first makes sure the connected state has reached the toolbar
        // before the line is cut.
        QTRY_VERIFY(log->isEnabled());
        // The pseudo-terminal stops carrying data, as if the cable were pulled.
        m_server->CutLine();
        QTRY_VERIFY(!document->IsConnected());
        // The buttons must follow within 300 ms of the lost link, not at some later idle update.
        QTRY_VERIFY_WITH_TIMEOUT(!log->isEnabled() && !button->isChecked(), 300);
        QCOMPARE(frame->statusBar()->currentMessage(), QStringLiteral("Verbindung getrennt"));
        QTRY_COMPARE(button->grab().toImage(), disconnected);
        // The unplug is reported only in the status bar: no message window and no message box.
        QVERIFY(OpenMessageWindows().isEmpty());
        QVERIFY(m_messages.isEmpty());
        app.ExitInstance();
    }

    void standardSizesShowEveryColumnAndNarrowingKeepsTheToolbars()
    {
        // Seventy files plus those that PrepareDeviceRoot puts in the root are more rows than the
        // list can show, so it needs a vertical scroll bar.
        for (int i = 0; i < 70; ++i)
            PutFile("Datei" + std::to_string(i) + ".txt");
        WriteProfileString(kSectionPort, kKeyPortName, Port());
        CKVExplorerApp app;
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        CMainFrame *frame = app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        CKVExplorerView *view = frame->GetDeviceFrame()->GetView();
        // Connecting through RouteCommand works the same as a click on the toolbar.
        frame->RouteCommand(ID_CONNECT);
        QTRY_VERIFY(view->topLevelItemCount() > 70);  // a vertical scroll bar

        // Regression: at 800 x 570 the widened columns needed a horizontal
        // scroll bar.
        for (int size : {800, 1024}) {
            frame->RouteCommand(size == 800 ? ID_STANDARD_SIZE_800 : ID_STANDARD_SIZE_1024);
            // The frame reports 1 once the 800 size is in place and 2 for 1024.
            QTRY_COMPARE(frame->GetStandardSizeState(), size == 800 ? 1 : 2);
            // Gives the layout time to settle before widths are read.
            QTest::qWait(50);
            // The three columns together must fit into the viewport, which means the list gets no
            // horizontal scroll bar.
            const int columns = view->columnWidth(0) + view->columnWidth(1) + view->columnWidth(2);
            QVERIFY2(columns <= view->viewport()->width(),
                     qPrintable(QStringLiteral("%1: columns %2, room %3").arg(size).arg(columns).arg(view->viewport()->width())));
            QVERIFY2(view->verticalScrollBar()->maximum() > 0,
                     qPrintable(QStringLiteral("rows %1 viewport %2x%3 frame %4x%5").arg(view->topLevelItemCount()).arg(view->viewport()->width()).arg(view->viewport()->height()).arg(frame->width()).arg(frame->height())));
            QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
        }

        // Regression: narrowing squeezed the device pane to about 80 pixels
        // and hid "Verbinden" and the folder buttons in the overflow.
        frame->resize(300, 200);
        // Lets the resize and the frame's minimum size take effect.
        QTest::qWait(50);
        // The frame refuses to shrink below its minimum width, and that minimum is above 300.
        QVERIFY(frame->width() >= frame->minimumWidth() && frame->minimumWidth() > 300);
        // The minimum must still fit the smaller standard size of 800 x 570.
        QVERIFY(frame->minimumWidth() <= 800 && frame->minimumHeight() <= 570);
        QToolBar *toolbar = frame->GetDeviceFrame()->DeviceToolBar();
        // Each device button must be visible and lie wholly inside its toolbar. A button in the
        // overflow menu would fail one of these checks.
        for (int id : {ID_SELECT_DEVICE, ID_CONNECT, ID_FOLDER_APPLICATION, ID_FOLDER_LOG, ID_FOLDER_SYSTEM}) {
            QWidget *button = toolbar->widgetForAction(frame->CommandAction(id));
            QVERIFY2(button && button->isVisible(), qPrintable(QString::number(id)));
            QVERIFY(toolbar->rect().contains(button->geometry()));
        }
        QToolBar *transfer = frame->GetDeviceFrame()->TransferToolBar();
        for (int id : {ID_COPY_FROM_DEVICE, ID_COPY_TO_DEVICE}) {
            QWidget *button = transfer->widgetForAction(frame->CommandAction(id));
            QVERIFY2(button && button->isVisible() && transfer->rect().contains(button->geometry()),
                     qPrintable(QString::number(id)));
        }
        // The local pane keeps at least its own minimum width, which is 200 or more, so the device
        // pane cannot take all the room.
        QVERIFY(frame->GetLocalFrame()->width() >= frame->GetLocalFrame()->minimumWidth());
        QVERIFY(frame->GetLocalFrame()->minimumWidth() >= 200);
        app.ExitInstance();
    }

    // At both standard sizes and in both languages no text is cut: every
    // toolbar button is on screen (none behind the overflow), every column
    // header shows its text whole beside the sort mark, the size and date
    // texts fit their columns; choosing a device keeps the column widths.
    void everyTextFitsAtBothStandardSizes_data()
    {
        // One row runs the whole test in German, the other in English.
        QTest::addColumn<bool>("english");
        QTest::newRow("German") << false;
        QTest::newRow("English") << true;
    }

    void everyTextFitsAtBothStandardSizes()
    {
        QFETCH(bool, english);
        // A program folder of its own, so that the English library is looked for next to a program
        // file that lives there.
        QTemporaryDir programDir;
        SetProgramFilePath(programDir.filePath(QStringLiteral("kv-explorer")));
        // The later cases run German again, whatever happens here.
        const auto german = qScopeGuard([] {
            CStringTable::Instance().UnloadResourceLibrary();
            SetProgramFilePath(QString());
        });
        if (english) {
            // Puts the English library next to the program file under the name the program looks
            // for. Language setting 1 makes the program load it.
            QVERIFY(QFile::copy(QStringLiteral(KV_EXPLORER_ENGLISH_LIBRARY),
                                programDir.filePath(QStringLiteral("kv-explorerEng.so"))));
            WriteProfileInt(kSectionSettings, kKeyLanguage, 1);
        }
        // The widest size text below one megabyte, which the size column must show whole.
        PutFile("Fast-ein-MB.bin", 1048575);  // "1024.0 KB"
        WriteProfileString(kSectionPort, kKeyPortName, Port());
        CKVExplorerApp app;
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        QCOMPARE(app.IsEnglish(), english);
        CMainFrame *frame = app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
        QVERIFY(document);
        // No idle poll during the measurements and header clicks.
        document->SetIdleInterval(60000);
        CKVExplorerView *view = frame->GetDeviceFrame()->GetView();
        CQelExplorerView *local = frame->GetLocalFrame()->GetFileListView();
        frame->RouteCommand(ID_CONNECT);
        QTRY_VERIFY(RowNames(*view).contains(QStringLiteral("Fast-ein-MB.bin")));

        for (int size : {800, 1024}) {
            frame->RouteCommand(size == 800 ? ID_STANDARD_SIZE_800 : ID_STANDARD_SIZE_1024);
            QTRY_COMPARE(frame->GetStandardSizeState(), size == 800 ? 1 : 2);
            QTest::qWait(50);
            const QString where = QStringLiteral("%1 %2: ").arg(size).arg(english ? "en" : "de");
            // Every non-separator action of both toolbars must have a visible button inside its
            // toolbar.
            for (QToolBar *bar : {frame->GetLocalFrame()->ToolBar(), frame->GetDeviceFrame()->DeviceToolBar()}) {
                for (QAction *action : bar->actions()) {
                    if (action->isSeparator())
                        continue;
                    QWidget *button = bar->widgetForAction(action);
                    QVERIFY2(button && button->isVisible() && bar->rect().contains(button->geometry()),
                             qPrintable(where + action->toolTip()));
                }
            }
            // Each header is clicked in the middle of each of its three sections, so the sort mark
            // is drawn where it would take room from the title.
            for (QTreeWidget *list : {static_cast<QTreeWidget *>(view), static_cast<QTreeWidget *>(local)}) {
                QHeaderView *header = list->header();
                const QFontMetrics metrics = header->fontMetrics();
                for (int column = 0; column < 3; ++column) {
                    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                        header->height() / 2);
                    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
                    // The text's room beside the sort mark: two spaces
                    // either side, six for the mark.
                    const QString title = list->headerItem()->text(column);
                    // Example: with a space 4 px wide and a 100 px section, the title has 100 - 40
                    // - 1 = 59 px. The title fits when eliding it to that room leaves it
                    // unchanged.
                    const int room = header->sectionSize(column) - 10 * metrics.horizontalAdvance(QLatin1Char(' ')) - 1;
                    QVERIFY2(metrics.elidedText(title, Qt::ElideRight, room) == title,
                             qPrintable(where + title + QStringLiteral(" in %1 px").arg(header->sectionSize(column))));
                }
            }
            // A cell's text also needs the focus frame margin plus one pixel on each side.
            const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
            // Every size and date text of every row must fit its column together with those
            // margins.
            for (int row = 0; row < view->topLevelItemCount(); ++row) {
                for (int column : {1, 2}) {
                    const QString text = view->topLevelItem(row)->text(column);
                    QVERIFY2(view->fontMetrics().horizontalAdvance(text) + margins <= view->columnWidth(column),
                             qPrintable(where + text));
                }
            }
        }

        // Regression: a device choice rebuilt the columns at their first
        // widths (the name column from 220 to 105 pixels).
        QList<int> widths;
        // Widths at the 1024 size, which choosing a device must keep.
        for (int column = 0; column < 3; ++column)
            widths.append(view->columnWidth(column));
        // Connect toggles, so this call ends the session and the device choice becomes available
        // again.
        frame->RouteCommand(ID_CONNECT);
        QVERIFY(!document->IsConnected());
        const QString port = Port();
        // The chooser fills in the test's port and reports success, so the selection connects at
        // once.
        document->SetPortSelection({{}, [port](QWidget *, QString &name) {
                                        name = port;
                                        return true;
                                    }});
        frame->RouteCommand(ID_SELECT_DEVICE);
        QTRY_VERIFY(document->IsConnected());
        // The columns keep the widths they had before the device was chosen.
        QCOMPARE((QList<int>{view->columnWidth(0), view->columnWidth(1), view->columnWidth(2)}), widths);
        app.ExitInstance();
    }

    // ---- the listing -------------------------------------------------------

    void listingEntriesAreSplitLikeStrtok_data()
    {
        // One line of the device's listing, with the name, size and modified text expected from
        // it. Fields are split at ';' and empty fields are skipped like strtok does, so later
        // fields move forward. In the empty-size row, the date "1.1.2024" becomes the size field,
        // its leading digit gives size 1, and "9:15" becomes the date with an empty time, giving
        // "9:15 ".
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("modified");
        // Date and time are joined by a space, and the time keeps hours and minutes only:
        // "12:34:56" becomes "12:34".
        QTest::newRow("all fields") << QByteArray("data.txt;2048;01.02.2024;12:34:56") << "data.txt" << 2048
                                    << "01.02.2024 12:34";
        // A size field that does not start with a digit gives size 0.
        QTest::newRow("size not a number") << QByteArray("x.bin;abc;1.1.2024;0:00") << "x.bin" << 0 << "1.1.2024 0:00";
        QTest::newRow("empty size field is skipped")
            << QByteArray("y.txt;;1.1.2024;9:15") << "y.txt" << 1 << "9:15 ";
        // With only the name, size is 0 and the modified text is just the joining space.
        QTest::newRow("name only") << QByteArray("z") << "z" << 0 << " ";
        QTest::newRow("leading separators") << QByteArray(";;a.bas;7;2.3.2024;10:11:12") << "a.bas" << 7
                                            << "2.3.2024 10:11";
    }

    void listingEntriesAreSplitLikeStrtok()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QString, modified);
        const DeviceFileEntry entry = ParseDeviceDirectoryEntry(text);
        QCOMPARE(entry.name, name);
        QCOMPARE(entry.size, size);
        QCOMPARE(entry.modified, modified);
    }

    void lastUsedFolderIsListedOnTheNextConnection_data()
    {
        // The folder chosen in the first session, the listing path its next connection must
        // request, and a file that is only found there.
        QTest::addColumn<int>("folder");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("file");
        // The application folder lists the device root, which is requested with an empty path.
        QTest::newRow("application") << int(ID_FOLDER_APPLICATION) << QByteArray("") << "Tags.csv";
        QTest::newRow("log") << int(ID_FOLDER_LOG) << QByteArray("/Log") << "20240115.log";
        QTest::newRow("system") << int(ID_FOLDER_SYSTEM) << QByteArray("/FW") << "Update.cry";
        QTest::newRow("setup") << int(ID_FOLDER_SETUP) << QByteArray("/Setup") << "Device.ini";
    }

    void lastUsedFolderIsListedOnTheNextConnection()
    {
        QFETCH(int, folder);
        QFETCH(QByteArray, path);
        QFETCH(QString, file);
        // A first connection with an empty settings store lists the root.
        MakeSession(Port());
        Connect();
        // Exactly one listing was requested, and it was for the root.
        QCOMPARE(Payloads(kOpenDirectory), QList<QByteArray>{QByteArray()});
        QCOMPARE(m_doc->CurrentFolder(), int(ID_FOLDER_APPLICATION));
        QVERIFY(Names(*m_doc).contains(QStringLiteral("Readme.txt")));
        QCOMPARE(RowNames(*m_view), Names(*m_doc));

        // The folder change lists the new folder before returning, so its entries can be checked
        // at once.
        m_doc->OnFolderCommand(folder);
        QVERIFY(Names(*m_doc).contains(file));
        QVERIFY(Checked(folder));
        // Ending the session stores the folder in the profile.
        DestroySession();
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyLastUsedId, 0), folder);

        // Cleared so that the second connection's listing request stands alone.
        m_sim->ClearRequests();
        MakeSession(Port());
        Connect();
        // The second connection lists the stored folder straight away; the root is not listed
        // first.
        QCOMPARE(Payloads(kOpenDirectory), QList<QByteArray>{path});
        QVERIFY(Names(*m_doc).contains(file));
    }

    void protectedSystemFilesShowOnlyInExpertMode_data()
    {
        // The expert setting and the names the system folder must show with it. Without expert
        // mode, Factory.cry and WAIT3.KVG are hidden, while Update.cry and update2.cry show either
        // way.
        QTest::addColumn<int>("expert");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("expert mode off") << 0 << QStringList{"Update.cry", "update2.cry"};
        QTest::newRow("expert mode on") << 1 << QStringList{"Factory.cry", "Update.cry", "WAIT3.KVG", "update2.cry"};
    }

    void protectedSystemFilesShowOnlyInExpertMode()
    {
        QFETCH(int, expert);
        QFETCH(QStringList, names);
        WriteProfileInt(kSectionSettings, kKeyExpertMode, expert);
        // Stored as the last used folder, so the connection lists the system folder right away.
        WriteProfileInt(kSectionSettings, kKeyLastUsedId, ID_FOLDER_SYSTEM);
        PutFile("FW/WAIT3.KVG");
        PutFile("FW/Factory.cry");
        PutFile("FW/update2.cry");
        MakeSession(Port());
        Connect();
        QCOMPARE(Names(*m_doc), names);
        // Only the system folder hides them.
        PutFile("Log/Wait.kvg");
        m_doc->OnFolderCommand(ID_FOLDER_LOG);
        QVERIFY(Names(*m_doc).contains(QStringLiteral("Wait.kvg")));
    }

    void devicePathFollowsTheExtensionOrTheCurrentFolder_data()
    {
        // The current folder, the file name, whether the path follows the extension, the expected
        // device path, and the folder that a copy switches to, where 0 means the current folder
        // stays.
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("byExtension");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("copyFolder");
        // With byExtension, a .cry file goes to /FW whatever the current folder and whatever the
        // case of the extension.
        QTest::newRow("firmware by extension") << int(ID_FOLDER_LOG) << "Update.cry" << true << "/FW/Update.cry"
                                               << int(ID_FOLDER_SYSTEM);
        QTest::newRow("upper-case extension") << int(ID_FOLDER_LOG) << "UPDATE.CRY" << true << "/FW/UPDATE.CRY"
                                              << int(ID_FOLDER_SYSTEM);
        QTest::newRow("other file stays") << int(ID_FOLDER_LOG) << "notes.txt" << true << "/Log/notes.txt" << 0;
        // A .bax file goes to the root, which is named without a leading slash.
        QTest::newRow("application file to the root") << int(ID_FOLDER_SETUP) << "prog.bax" << true << "prog.bax"
                                                       << int(ID_FOLDER_APPLICATION);
        // "cry" with no dot has no extension and stays in the current folder.
        QTest::newRow("no extension") << int(ID_FOLDER_SYSTEM) << "cry" << true << "/FW/cry" << 0;
        QTest::newRow("not by extension") << int(ID_FOLDER_LOG) << "Update.cry" << false << "/Log/Update.cry" << 0;
        // Paths in the root are the bare name.
        QTest::newRow("root") << int(ID_FOLDER_APPLICATION) << "a.txt" << false << "a.txt" << 0;
    }

    void devicePathFollowsTheExtensionOrTheCurrentFolder()
    {
        QFETCH(int, current);
        QFETCH(QString, name);
        QFETCH(bool, byExtension);
        QFETCH(QString, path);
        QFETCH(int, copyFolder);
        // The current folder comes from the stored setting that the connection reads.
        WriteProfileInt(kSectionSettings, kKeyLastUsedId, current);
        MakeSession(Port());
        Connect();
        // DevicePath also records the folder a copy goes to, which CopyFolder reports next.
        QCOMPARE(m_doc->DevicePath(name, byExtension), path);
        QCOMPARE(m_doc->CopyFolder(), copyFolder);
        // When the current folder stays, there is no folder change to check.
        if (copyFolder == 0)
            return;
        // The refresh after a copy lists the folder the file went into.
        m_sim->ClearRequests();
        // Refresh lists the folder the copy went into and makes it current.
        m_doc->Refresh();
        // The one listing asks for the copy folder's ListingPath as Latin-1 bytes.
        QCOMPARE(Payloads(kOpenDirectory), QList<QByteArray>{CKVExplorerDoc::ListingPath(copyFolder).toLatin1()});
        QCOMPARE(m_doc->CurrentFolder(), copyFolder);
        QVERIFY(Checked(copyFolder));
        // The check mark moves from the old folder's button to the new one.
        QVERIFY(!Checked(current));
    }

    // ---- connecting --------------------------------------------------------

    void connectTogglesAndNamesThePort()
    {
        MakeSession(Port());
        // Before connecting, the title is already the port name.
        QCOMPARE(m_doc->GetTitle(), Port());
        QString prompt;
        // Only the connect command has a prompt, and it names the port. GetCommandPrompt returns
        // false for commands without one.
        QVERIFY(m_doc->GetCommandPrompt(ID_CONNECT, prompt));
        QCOMPARE(prompt, QStringLiteral("Verbindung aufbauen zu: ") + Port());
        QVERIFY(!m_doc->GetCommandPrompt(ID_SELECT_DEVICE, prompt));

        // While disconnected, the device choice is enabled and shows the current port.
        CCmdUI select(ID_SELECT_DEVICE);
        m_doc->OnCmdMsg(ID_SELECT_DEVICE, &select);
        QVERIFY(select.IsEnabled());
        QCOMPARE(select.Text(), Port());
        CCmdUI log(ID_FOLDER_LOG);
        m_doc->OnCmdMsg(ID_FOLDER_LOG, &log);
        // Folder commands need a connection.
        QVERIFY(!log.IsEnabled());

        Connect();
        QVERIFY(Checked(ID_CONNECT));
        // Connecting starts the idle timer, so its id is nonzero.
        QVERIFY(m_doc->IdleTimerId() != 0);
        QVERIFY(m_view->topLevelItemCount() > 0);
        CCmdUI whileConnected(ID_SELECT_DEVICE);
        m_doc->OnCmdMsg(ID_SELECT_DEVICE, &whileConnected);
        // While connected, another device cannot be chosen.
        QVERIFY(!whileConnected.IsEnabled());

        // A second OnConnect disconnects: it stops the timer, setting its id back to 0, and drops
        // the listing.
        m_doc->OnConnect();
        QVERIFY(!m_doc->IsConnected());
        QVERIFY(!Checked(ID_CONNECT));
        QCOMPARE(m_doc->IdleTimerId(), 0);
        QCOMPARE(m_doc->EntryCount(), 0);
        QTRY_COMPARE(m_view->topLevelItemCount(), 0);
    }

    void newDocumentWithoutAPortIsUnknown()
    {
        MakeSession(QString());
        // The title used when no port name is given.
        QCOMPARE(m_doc->GetTitle(), QStringLiteral("Unbekannt"));
    }

    void failedConnectSaysWhy_data()
    {
        // The kind of failure, the expected text with %1 for the port (and %2 for the holder when
        // busy), and how long the message window stays, in milliseconds.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("duration");
        const QString switchOn = QStringLiteral("Bitte schalten sie das %1 ein und versuchen sie es dann noch einmal!");
        // A silent device stays on screen for 2 s; the other failures stay for 5 s.
        QTest::newRow("device silent: switch it on") << "silent" << switchOn << 2000;
        // Regression: these three all asked to switch the device on.
        QTest::newRow("no such port") << "missing" << "Die Schnittstelle %1 ist nicht vorhanden." << 5000;
        QTest::newRow("port held by another program, named")
            << "busy" << "Die Schnittstelle %1 wird gerade von einem anderen Programm benutzt: %2" << 5000;
    }

    void failedConnectSaysWhy()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(int, duration);
        // A path under /dev/pts that does not exist stands for a missing port.
        const QString port = failure == QLatin1String("missing") ? QStringLiteral("/dev/pts/kein-geraet") : Port();
        // Another program holds the port the way the link itself does. (This
        // process holds the other end as the simulated device, which the
        // message leaves out.)
        pid_t holder = -1;
        if (failure == QLatin1String("busy")) {
            int ready[2];
            // The child reports through this pipe whether it got the lock, so the program only
            // tries once the port is really held.
            QCOMPARE(::pipe(ready), 0);
            const QByteArray path = port.toLocal8Bit();
            // The child is a fork of this process, so /proc/self/comm gives its name too, which
            // the expected text needs.
            holder = ::fork();
            if (holder == 0) {
                // Nothing of the test's own descriptors (the device end).
                for (int fd = 3; fd < 1024; ++fd)
                    if (fd != ready[1])
                        ::close(fd);
                // O_NOCTTY keeps the pseudo-terminal from becoming the child's controlling
                // terminal.
                const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
                // Takes an exclusive lock without waiting: 'y' only when both the open and the
                // lock succeed.
                const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
                (void)!::write(ready[1], &ok, 1);
                // The child keeps its descriptor and lock until the parent kills it.
                for (;;)
                    ::pause();
            }
            QVERIFY(holder > 0);
            char ok = 0;
            // Blocks until the child has reported, so the port is held before the click.
            QCOMPARE(::read(ready[0], &ok, 1), ssize_t(1));
            ::close(ready[0]);
            ::close(ready[1]);
            // The busy case can only be tested when the child really holds the lock.
            QCOMPARE(ok, 'y');
        }
        if (failure == QLatin1String("silent"))
            m_sim->InjectFault({kvsim::FaultKind::Silence, -1, 0, 0});
        // A short time-out keeps the silent-device case from waiting a full second.
        WriteProfileInt(kSectionPort, kKeyPortTimeout, 300);
        WriteProfileString(kSectionPort, kKeyPortName, port);
        CKVExplorerApp app;
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        CMainFrame *frame = app.MainFrame();
        // Records any command the document posts after a failure. None is expected here, unlike
        // the unreachable-device case that posts the device choice.
        QSignalSpy posted(app.Document(), &CDocument::CommandPosted);

        // The user clicks "Verbinden".
        QToolBar *toolbar = frame->GetDeviceFrame()->DeviceToolBar();
        QWidget *button = toolbar->widgetForAction(frame->CommandAction(ID_CONNECT));
        QVERIFY(button);
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        // The click returns only when the connect attempt has ended, so the child can be killed
        // right after it.
        QTest::mouseClick(button, Qt::LeftButton);
        // Killed and reaped so that no child outlives the test.
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }

        QVERIFY(!qobject_cast<CKVExplorerDoc *>(app.Document())->IsConnected());
        const QList<CMessageWindow *> windows = OpenMessageWindows();
        QCOMPARE(windows.size(), 1);
        QString expected = message.arg(port);
        // For a busy port, the holder is named as its process name with its pid in brackets.
        if (failure == QLatin1String("busy")) {
            QFile comm(QStringLiteral("/proc/self/comm"));
            QVERIFY(comm.open(QIODevice::ReadOnly));
            expected = message.arg(port, QStringLiteral("%1 (PID %2)")
                                             .arg(QString::fromLocal8Bit(comm.readAll()).trimmed())
                                             .arg(holder));
        }
        QCOMPARE(windows.first()->Text(), expected);
        QCOMPARE(windows.first()->Duration(), duration);
        QCOMPARE(posted.count(), 0);
        // Closed here so that no message window carries over to the next row.
        CloseAllMessageWindows();
    }

    void failedConnectMessagesOfTheSystemErrors_data()
    {
        // The connect result, the system error number, and how the message must begin. The port's
        // display text is "/dev/ttyUSB0 [KV Adapter]".
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<QString>("begins");
        // The permission, busy and system-error texts name the path without the bracketed part.
        QTest::newRow("no permission: the dialout hint") << -1 << EACCES << "Keine Berechtigung für die Schnittstelle /dev/ttyUSB0.\nNehmen Sie Ihren Benutzer in die Gruppe \"dialout\"";
        QTest::newRow("busy, holder unknown") << -1 << EBUSY << "Die Schnittstelle /dev/ttyUSB0 wird gerade von einem anderen Programm benutzt.";
        QTest::newRow("another system error: its text") << -1 << EIO << "Die Schnittstelle /dev/ttyUSB0 kann nicht geöffnet werden: ";
        // A failure with no system error, and the result -11, both ask to switch on the device and
        // name the whole display text.
        QTest::newRow("Bluetooth classic failed: switch on") << -1 << 0 << "Bitte schalten sie das /dev/ttyUSB0 [KV Adapter] ein";
        QTest::newRow("no answer: switch on") << -11 << 0 << "Bitte schalten sie das /dev/ttyUSB0 [KV Adapter] ein";
    }

    void failedConnectMessagesOfTheSystemErrors()
    {
        QFETCH(int, result);
        QFETCH(int, systemError);
        QFETCH(QString, begins);
        // /dev/ttyUSB0 is not expected to exist here: nobody holds it.
        const QString text =
            CKVExplorerDoc::ConnectFailureMessage(result, systemError, QStringLiteral("/dev/ttyUSB0 [KV Adapter]")).text;
        // Only the beginning is compared, because the rest holds hints or system texts that vary.
        QVERIFY2(text.startsWith(begins), qPrintable(text));
    }

    void failedNetworkConnectMessagesSayWhich_data()
    {
        // The system error of a network port and the exact text expected. An empty text means the
        // switch-on message.
        QTest::addColumn<int>("systemError");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << ECONNREFUSED
                                 << "Die Verbindung zu rfc2217://kvserver:4001 wurde abgelehnt: dort nimmt niemand "
                                    "Verbindungen an.";
        QTest::newRow("host does not answer") << ETIMEDOUT << "Der Rechner in rfc2217://kvserver:4001 antwortet nicht.";
        // A name that does not resolve carries the resolver's own text for EAI_NONAME.
        QTest::newRow("name does not resolve")
            << int(EAI_NONAME)
            << QStringLiteral("Der Rechner in rfc2217://kvserver:4001 ist nicht bekannt (%1).")
                   .arg(QString::fromLocal8Bit(::gai_strerror(EAI_NONAME)));
        QTest::newRow("malformed") << EINVAL
                                   << "rfc2217://kvserver:4001 ist kein gültiger Netzwerkanschluss "
                                      "(rfc2217://RECHNER:PORT oder socket://RECHNER:PORT).";
        QTest::newRow("connected, device silent") << 0 << "";
    }

    void failedNetworkConnectMessagesSayWhich()
    {
        QFETCH(int, systemError);
        QFETCH(QString, text);
        // A connection that was made but got no answer is result -11 with no system error; every
        // other row is a failed open, result -1.
        const int result = systemError == 0 ? -11 : -1;
        const auto failure = CKVExplorerDoc::ConnectFailureMessage(result, systemError, QStringLiteral("rfc2217://kvserver:4001"));
        if (text.isEmpty())
            QVERIFY2(failure.text.startsWith(QLatin1String("Bitte schalten sie das rfc2217://kvserver:4001 ein")),
                     qPrintable(failure.text));
        else
            QCOMPARE(failure.text, text);
    }

    void unreachableBluetoothDeviceOpensTheDeviceSelection()
    {
        // A name that is no serial port is a Bluetooth device; one that
        // cannot be reached (-3) leads to the selection, without a message.
        MakeSession(QStringLiteral("KV-Ausgeschaltet"));
        // The spy catches the command that the document posts in place of showing a message.
        QSignalSpy posted(m_doc.get(), &CDocument::CommandPosted);
        m_doc->OnConnect();
        QVERIFY(!m_doc->IsConnected());
        QCOMPARE(posted.count(), 1);
        // The posted command is the device choice.
        QCOMPARE(posted.first().first().toInt(), int(ID_SELECT_DEVICE));
        QVERIFY(OpenMessageWindows().isEmpty());
    }

    void selectDeviceConnectsToTheChosenPort()
    {
        // Starts with a port name different from the real one, so the chosen name has to replace
        // it.
        MakeSession(QStringLiteral("/dev/pts/alt"));
        // Choosing a device asks for an initial update of the views once the connection is made.
        QSignalSpy initialUpdates(m_doc.get(), &CDocument::InitialUpdateRequested);
        const QString port = Port();
        int runs = 0;
        // The chooser counts its runs and hands back the real port, so the test can see whether it
        // was asked at all.
        m_doc->SetPortSelection({{}, [&runs, port](QWidget *, QString &name) {
                                     ++runs;
                                     name = port;
                                     return true;
                                 }});
        m_doc->OnSelectDevice();
        QCOMPARE(runs, 1);
        QVERIFY(m_doc->IsConnected());
        // The chosen name becomes both the document's port and its title.
        QCOMPARE(m_doc->PortName(), port);
        QCOMPARE(m_doc->GetTitle(), port);
        QCOMPARE(initialUpdates.count(), 1);
        m_doc->OnSelectDevice();  // not while connected
        QCOMPARE(runs, 1);
    }

    // ---- the idle poll -----------------------------------------------------

    void idlePollRunsAfterAQuietIntervalOnly()
    {
        MakeSession(Port());
        // A 400 ms quiet interval before the poll runs.
        m_doc->SetIdleInterval(400);
        Connect();
        m_sim->ClearRequests();
        // Device commands every 50 ms keep pushing the poll back.
        for (int i = 0; i < 8; ++i) {
            m_doc->Refresh();
            QTest::qWait(50);
        }
        QCOMPARE(Payloads(kIdent).size(), 0);
        // Quiet: the view's timer runs the poll.
        QTRY_VERIFY_WITH_TIMEOUT(Payloads(kIdent).size() >= 1, 3000);
        QVERIFY(m_doc->IsConnected());
        // OnIdleTimer returns false for a timer id that is not the document's, so other timers
        // pass on to whoever owns them.
        QVERIFY(!m_doc->OnIdleTimer(m_doc->IdleTimerId() + 1000));  // another timer is not the document's
    }

    void commandsDuringThePollAreDeferred_data()
    {
        // Whether the command that arrives during the poll is the connect toggle or a folder
        // change.
        QTest::addColumn<bool>("connect");
        QTest::newRow("connect toggle") << true;
        QTest::newRow("folder change") << false;
    }

    void commandsDuringThePollAreDeferred()
    {
        QFETCH(bool, connect);
        MakeSession(Port());
        Connect();
        // The ident answer comes 300 ms late; the command arrives meanwhile.
        m_sim->InjectFault({kvsim::FaultKind::Split, 1, 1, 300});
        bool sawBusy = false;
        int deferred = -1;
        // The timer fires while OnIdleTimer waits for the late answer, so the document is busy and
        // must keep the command for later.
        QTimer::singleShot(50, m_doc.get(), [&] {
            sawBusy = m_doc->IsBusy();
            if (connect)
                m_doc->OnConnect();
            else
                m_doc->OnFolderCommand(ID_FOLDER_LOG);
            // Read while the poll is still running, before the deferred command is carried out.
            deferred = m_doc->DeferredCommand();
        });
        m_sim->ClearRequests();
        // Returns only once the poll and then the deferred command are done.
        QVERIFY(m_doc->OnIdleTimer(m_doc->IdleTimerId()));
        QVERIFY(sawBusy);
        // A connect toggle is kept as ID_CONNECT. A folder change is kept as ID_REFRESH, since the
        // folder has already been switched and only its listing is still to come.
        QCOMPARE(deferred, connect ? int(ID_CONNECT) : int(ID_REFRESH));
        // Once carried out, the deferred command is cleared and the document is no longer busy.
        QCOMPARE(m_doc->DeferredCommand(), 0);
        QVERIFY(!m_doc->IsBusy());
        if (connect) {
            // The deferred toggle ends the session and drops the entries.
            QVERIFY(!m_doc->IsConnected());
            QCOMPARE(m_doc->EntryCount(), 0);
        } else {
            QVERIFY(m_doc->IsConnected());
            // The poll first, then the listing.
            QCOMPARE(m_sim->Requests().front().command, kIdent);
            QCOMPARE(Payloads(kOpenDirectory), QList<QByteArray>{"/Log"});
            QVERIFY(Names(*m_doc).contains(QStringLiteral("20240116.log")));
            QVERIFY(Checked(ID_FOLDER_LOG));
        }
    }

    void clicksDuringAWaitAreDeferredNeverLost()
    {
        // Regression: with a device that answers in 300-700 ms, clicks on
        // the folder buttons while the poll waited were lost.
        WriteProfileString(kSectionPort, kKeyPortName, Port());
        CKVExplorerApp app;
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        CMainFrame *frame = app.MainFrame();
        auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
        // No poll of its own during the test; the test calls OnIdleTimer itself.
        document->SetIdleInterval(60000);
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QToolBar *toolbar = frame->GetDeviceFrame()->DeviceToolBar();
        const auto button = [&](int id) { return toolbar->widgetForAction(frame->CommandAction(id)); };
        QTest::mouseClick(button(ID_CONNECT), Qt::LeftButton);
        QVERIFY(document->IsConnected());
        // Brings the folder buttons up to date, so the clicks below land on enabled buttons.
        frame->UpdateCommandUI();

        // Two quick clicks while the poll waits 400 ms for its answer: the
        // last one wins, after the poll, with no wait cursor for the poll.
        m_sim->InjectFault({kvsim::FaultKind::Split, 1, 1, 400});
        bool cursorDuringPoll = true;
        // Both clicks fall inside the 400 ms wait of the poll.
        QTimer::singleShot(100, frame, [&] {
            QTest::mouseClick(button(ID_FOLDER_SYSTEM), Qt::LeftButton);
            QTest::mouseClick(button(ID_FOLDER_LOG), Qt::LeftButton);
        });
        // Taken while the poll still waits, since 350 ms is less than the 400 ms delay.
        QTimer::singleShot(350, frame, [&] { cursorDuringPoll = IsWaitCursorShown(); });
        m_sim->ClearRequests();
        // Runs the poll now; the timer's clicks arrive during its wait.
        QVERIFY(document->OnIdleTimer(document->IdleTimerId()));
        QVERIFY(!cursorDuringPoll);
        // The poll's ident is sent before either listing.
        QCOMPARE(m_sim->Requests().front().command, kIdent);
        QTRY_COMPARE(document->CurrentFolder(), int(ID_FOLDER_LOG));
        // Both clicks are kept and carried out in click order after the poll, so the folder ends
        // as the log folder.
        QCOMPARE(Payloads(kOpenDirectory), (QList<QByteArray>{"/FW", "/Log"}));
        QTRY_VERIFY(RowNames(*frame->GetDeviceFrame()->GetView()).contains(QStringLiteral("20240116.log")));

        // A slow listing the user started shows the wait cursor after a
        // moment, and takes it away when done.
        m_sim->InjectFault({kvsim::FaultKind::Split, 1, 1, 600});
        bool cursorDuringListing = false;
        // At 450 ms the listing is still waiting, and the wait cursor must be showing by then.
        QTimer::singleShot(450, frame, [&] { cursorDuringListing = IsWaitCursorShown(); });
        // The click returns only after the slow listing has finished.
        QTest::mouseClick(button(ID_FOLDER_APPLICATION), Qt::LeftButton);
        QVERIFY(cursorDuringListing);
        QTRY_VERIFY(!IsWaitCursorShown());
        // No override cursor is left behind after the listing.
        QVERIFY(!QApplication::overrideCursor());
        // No input was left waiting once the listing ended.
        QCOMPARE(KeptInputCount(), 0);
        app.ExitInstance();
    }

    void inputDuringALongConnectWaitIsDropped()
    {
        // Regression: a click made while a connect attempt waited for a
        // silent device ran about a second later, when the user had moved
        // on, and nothing on screen said that a connection was being tried.
        WriteProfileString(kSectionPort, kKeyPortName, Port());
        CKVExplorerApp app;
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        CMainFrame *frame = app.MainFrame();
        auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
        // No poll during the test, so only the connect attempts send ident requests.
        document->SetIdleInterval(60000);
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QWidget *connect = frame->GetDeviceFrame()->DeviceToolBar()->widgetForAction(frame->CommandAction(ID_CONNECT));

        // The first identification gets no answer: the attempt waits its
        // whole time-out (1 s here) and fails.
        m_sim->InjectFault({kvsim::FaultKind::Silence, 1});
        QString statusDuringWait;
        bool waitCursor = false;
        QWidget *search = frame->GetDeviceFrame()->DeviceToolBar()->widgetForAction(frame->CommandAction(ID_SELECT_DEVICE));
        // The timer runs inside the connect attempt's one-second wait.
        QTimer::singleShot(400, frame, [&] {
            // The pointer passes over another button: its tip does not
            // replace what the program waits for.
            QTest::mouseMove(search);
            QTest::mouseMove(connect);
            statusDuringWait = frame->statusBar()->currentMessage();
            waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            // The user clicks "Verbinden" again while it waits.
            QTest::mouseClick(connect, Qt::LeftButton);
        });
        m_sim->ClearRequests();
        // This click starts the attempt, which waits the whole time-out because the first ident
        // gets no answer.
        QTest::mouseClick(connect, Qt::LeftButton);
        // Gives a click kept from the wait time to run, so the checks below would see it.
        QTest::qWait(300);

        // During the wait, the status bar says that a connection to the port is being tried.
        QCOMPARE(statusDuringWait, QStringLiteral("Verbinde mit ") + Port() + QStringLiteral(" …"));
        QVERIFY(waitCursor);
        QVERIFY(!document->IsConnected());
        // Only one ident went out, so the click made during the wait was dropped, not run later.
        QCOMPARE(Payloads(kIdent).size(), 1);
        QCOMPARE(KeptInputCount(), 0);
        // After the failure the status text is gone.
        QCOMPARE(frame->statusBar()->currentMessage(), QString());

        // A device that answers: the status text goes once connected.
        QTest::mouseClick(connect, Qt::LeftButton);
        QVERIFY(document->IsConnected());
        QCOMPARE(frame->statusBar()->currentMessage(), QString());
        app.ExitInstance();
    }

    void idleCheckEndsTheSessionOnlyWhenTheDeviceIsGone_data()
    {
        // The fault given to the next idle check, and whether the session survives it. A refused
        // answer and a garbled answer both mean the device is there; silence and a cut line mean
        // it is gone.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("staysConnected");
        QTest::newRow("refused with a status") << "status" << true;
        QTest::newRow("garbled answer") << "checksum" << true;
        QTest::newRow("no answer") << "silence" << false;
        QTest::newRow("line cut") << "cut" << false;
    }

    void idleCheckEndsTheSessionOnlyWhenTheDeviceIsGone()
    {
        // Regression: one refused answer to the idle check ended the
        // session ("Verbindung getrennt") although the device was there.
        QFETCH(QString, fault);
        QFETCH(bool, staysConnected);
        MakeSession(Port());
        Connect();
        // The rows before the fault, which must stay when the session survives.
        const QStringList rows = RowNames(*m_view);
        if (fault == QLatin1String("status"))
            m_sim->InjectFault({kvsim::FaultKind::Status, 1, 33});
        else if (fault == QLatin1String("checksum"))
            m_sim->InjectFault({kvsim::FaultKind::BadChecksum, 1});
        else if (fault == QLatin1String("silence"))
            m_sim->InjectFault({kvsim::FaultKind::Silence, 1});
        else
            m_server->CutLine();
        // Runs the check at once; it returns true because the timer id is the document's.
        QVERIFY(m_doc->OnIdleTimer(m_doc->IdleTimerId()));
        QCOMPARE(m_doc->IsConnected(), staysConnected);
        QCOMPARE(Checked(ID_CONNECT), staysConnected);
        // A surviving session keeps its rows; an ended one empties the list.
        QTRY_COMPARE(RowNames(*m_view), staysConnected ? rows : QStringList());
        if (staysConnected) {
            // The next check is answered as usual.
            QVERIFY(m_doc->OnIdleTimer(m_doc->IdleTimerId()));
            QVERIFY(m_doc->IsConnected());
        }
    }

    void idlePollNeverStartsInsideAnotherCommand()
    {
        // Regression: a tick that arrived while a slow listing waited for
        // its answer sent an ident request in the middle of that exchange.
        MakeSession(Port());
        Connect();
        // A 20 ms interval, so many ticks fall inside the slow listing below.
        m_doc->SetIdleInterval(20);
        m_sim->InjectFault({kvsim::FaultKind::Split, 1, 1, 300});  // the open-directory answer
        m_sim->ClearRequests();
        const QStringList before = Names(*m_doc);
        // Refresh returns after its listing, and the entries come back the same.
        m_doc->Refresh();
        QCOMPARE(Names(*m_doc), before);
        // No ident went out while the listing waited for its answer.
        QCOMPARE(Payloads(kIdent).size(), 0);
        QVERIFY(m_doc->IsConnected());
        // Once the listing has ended, the poll runs again on its own timer.
        QTRY_VERIFY(Payloads(kIdent).size() >= 1);  // afterwards the poll runs again
    }

    void unplugDuringThePollEmptiesTheListSilently()
    {
        MakeSession(Port());
        Connect();
        QVERIFY(m_view->topLevelItemCount() > 0);
        // The line is cut before the poll, so the poll's request gets no answer.
        m_server->CutLine();
        QVERIFY(m_doc->OnIdleTimer(m_doc->IdleTimerId()));
        QVERIFY(!m_doc->IsConnected());
        QVERIFY(!Checked(ID_CONNECT));
        QCOMPARE(m_doc->EntryCount(), 0);
        QTRY_COMPARE(m_view->topLevelItemCount(), 0);
        // Nothing asks the user about the lost device: no message window and no message box.
        QVERIFY(OpenMessageWindows().isEmpty());
        QVERIFY(m_messages.isEmpty());
    }

    void deviceOnTheNetworkIsListedAndDroppedWhenTheServerGoes()
    {
        // The device behind a raw TCP server, as a serial device server
        // would offer it.
        kvsim::TcpLineRelay relay;
        std::string error;
        // Port 0 lets the system pick a free port; BoundAddress then gives the one in use.
        QVERIFY2(relay.Listen("127.0.0.1:0", error), error.c_str());
        // The relay passes the TCP connection through to the pseudo-terminal, whose path it is
        // handed.
        relay.Start([this] { return m_server->SlavePath(); });
        PutFile("Netz.txt");
        MakeSession(QString::fromStdString("socket://" + relay.BoundAddress()));
        Connect();
        QVERIFY(Names(*m_doc).contains(QStringLiteral("Netz.txt")));
        relay.Stop();  // the server closes the connection
        // The poll finds the closed connection and ends the session.
        QVERIFY(m_doc->OnIdleTimer(m_doc->IdleTimerId()));
        QVERIFY(!m_doc->IsConnected());
        QCOMPARE(m_doc->EntryCount(), 0);
        QTRY_COMPARE(m_view->topLevelItemCount(), 0);
    }

    void copyJobKeepsThePollOffTheLink()
    {
        MakeSession(Port());
        Connect();
        // While a device job runs, the idle poll must keep off the link.
        QVERIFY(m_doc->BeginDeviceJob());
        m_sim->ClearRequests();
        // The poll is skipped without an error; the call still returns true, because the timer is
        // the document's.
        QVERIFY(m_doc->OnIdleTimer(m_doc->IdleTimerId()));
        QCOMPARE(Payloads(kIdent).size(), 0);
        // The job's file operations from a worker thread.
        QByteArray read(64, '\0');
        // -2 stays when the file cannot be opened, so a failed open can be told apart from any
        // read result.
        int length = -2;
        // The job's file operations run on a worker thread, the way a copy job runs them.
        std::thread worker([&] {
            // In the root the path is the bare name, because byExtension is false.
            if (m_doc->DocOpenFile(m_doc->DevicePath(QStringLiteral("Readme.txt"), false), false))
                length = m_doc->DocReadBlock(reinterpret_cast<unsigned char *>(read.data()), int(read.size()));
            // The file is closed whether or not the open succeeded.
            m_doc->DocCloseFile();
        });
        worker.join();
        // After the job ends, the poll talks to the device again and sends one ident.
        m_doc->EndDeviceJob();
        QVERIFY(length > 0);
        QVERIFY(read.startsWith("KV Simulator"));
        QVERIFY(m_doc->OnIdleTimer(m_doc->IdleTimerId()));
        QCOMPARE(Payloads(kIdent).size(), 1);
    }

    // ---- the device list ---------------------------------------------------

    void sizeText_data()
    {
        // Sizes below 1024 are shown in bytes; larger ones in KB or MB with one decimal. Example:
        // 1048575 / 1024 = 1023.999, which rounds to "1024.0 KB", while 1048576 is exactly "1.0
        // MB".
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0 Byte";
        QTest::newRow("1023") << 1023 << "1023 Byte";
        QTest::newRow("1024") << 1024 << "1.0 KB";
        QTest::newRow("1536") << 1536 << "1.5 KB";
        QTest::newRow("1048575") << 1048575 << "1024.0 KB";
        QTest::newRow("1048576") << 1048576 << "1.0 MB";
    }

    void sizeText()
    {
        QFETCH(int, size);
        QFETCH(QString, text);
        QCOMPARE(CKVExplorerView::SizeText(size), text);
    }

    void listShowsTheEntriesInTheDeviceOrder()
    {
        // 1536 bytes shows as "1.5 KB". The file is compared as the last row, which is where the
        // device's listing puts it.
        PutFile("zz.bin", 1536);
        MakeSession(Port());
        Connect();
        // The view keeps the document's order.
        QCOMPARE(RowNames(*m_view), Names(*m_doc));
        const int last = m_view->topLevelItemCount() - 1;
        QCOMPARE(m_view->topLevelItem(last)->text(0), QStringLiteral("zz.bin"));
        QCOMPARE(m_view->topLevelItem(last)->text(1), QStringLiteral("1.5 KB"));
        // The date column shows the entry's modified text unchanged.
        QCOMPARE(m_view->topLevelItem(last)->text(2), m_doc->GetEntry(last)->modified);
        QCOMPARE(m_view->headerItem()->text(2), QStringLiteral("Geändert am"));
    }

    void standardColumnWidthsAndStoredWidths()
    {
        MakeSession(Port());
        // The 800 widths: 170, 70 and 100 pixels before fitting.
        m_view->SetColumnWidths800();
        // What the size and date columns need more comes off the name.
        QCOMPARE(m_view->columnWidth(1), m_view->FittedWidth(1, 70));
        QCOMPARE(m_view->columnWidth(2), m_view->FittedWidth(2, 100));
        // The total stays 340 pixels, so the name column gives up whatever the other two gain.
        QCOMPARE(m_view->columnWidth(0) + m_view->columnWidth(1) + m_view->columnWidth(2), 170 + 70 + 100);
        m_view->SetColumnWidths1024();
        // At the 1024 size the total is 390 pixels.
        QCOMPARE(m_view->columnWidth(0) + m_view->columnWidth(1) + m_view->columnWidth(2), 220 + 70 + 100);
        QVERIFY(m_view->columnWidth(2) >= 100);
        // Texts of the date column are never cut by a standard width.
        QVERIFY(m_view->columnWidth(2) >= m_view->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00")));
        const int nameWidth = m_view->columnWidth(0);
        DestroySession();
        // The widths are stored as numbers joined by commas, with a comma after the last one, and
        // the name column comes first.
        const QString stored = GetProfileString(kSectionDeviceList, kKeyColumnWidths);
        QVERIFY2(stored.startsWith(QString::number(nameWidth) + QLatin1Char(','))
                     && stored.endsWith(QLatin1Char(',')),
                 qPrintable(stored));
        // The next list takes the stored widths.
        WriteProfileString(kSectionDeviceList, kKeyColumnWidths, QStringLiteral("150,90,140,"));
        MakeSession(Port());
        // Stored widths that fit their texts are taken as they are.
        QCOMPARE(m_view->columnWidth(0), 150);
        QCOMPARE(m_view->columnWidth(1), 90);
        QCOMPARE(m_view->columnWidth(2), 140);
        // A stored width that would cut a size or a date (an older
        // program's, a narrower font's) is widened.
        DestroySession();
        // Widths too narrow for the size and date texts.
        WriteProfileString(kSectionDeviceList, kKeyColumnWidths, QStringLiteral("150,55,60,"));
        MakeSession(Port());
        QCOMPARE(m_view->columnWidth(0), 150);
        // The size column must fit the widest size text below a megabyte.
        QVERIFY(m_view->columnWidth(1) > m_view->fontMetrics().horizontalAdvance(QStringLiteral("1023.9 KB")));
        QVERIFY(m_view->columnWidth(2) > m_view->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00")));
    }

    void headerClicksKeepTheDeviceOrder()
    {
        // The device list shows the device's order: a click on a header
        // (which reaches the list since the header reports clicks again)
        // neither reorders the rows nor sets a sort mark that would claim so.
        PutFile("b-mittel.txt", 2000);
        // Sizes and first letters run in different orders, so any sorting by a column would change
        // the row order.
        PutFile("A-gross.txt", 90000);
        PutFile("c-klein.txt", 1);
        MakeSession(Port());
        Connect();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QHeaderView *header = m_view->header();
        const QStringList deviceOrder = Names(*m_doc);
        QCOMPARE(RowNames(*m_view), deviceOrder);
        // Column 1 is clicked twice, since in a sorted list a second click would reverse the
        // order.
        for (int column : {1, 1, 0, 2}) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                     header->height() / 2));
            // -1 means no sort mark is shown.
            QCOMPARE(m_view->Header()->GetSortColumn(), -1);
            QCOMPARE(RowNames(*m_view), deviceOrder);
        }
        // Commands act on the row the user chose.
        m_view->setFocus();
        m_view->setCurrentItem(m_view->topLevelItem(1));
        m_sim->ClearRequests();
        // Delete acts on the current row, which was set on row 1 of the device order.
        QTest::keyClick(m_view, Qt::Key_Delete);
        QCOMPARE(Payloads(kDelete), QList<QByteArray>{deviceOrder.at(1).toUtf8()});
        // Only that row is gone; the rows before and after it stay in order.
        QTRY_COMPARE(RowNames(*m_view), QStringList(deviceOrder).mid(0, 1) + deviceOrder.mid(2));
    }

    void deleteRunsFromTheHighestRowDown()
    {
        for (int i = 0; i < 6; ++i)
            PutFile("n" + std::to_string(i) + ".txt");
        MakeSession(Port());
        Connect();
        // The root's three files followed by n0 to n5.
        const QStringList names = RowNames(*m_view);
        QCOMPARE(names.size(), 9);  // App.dat, Readme.txt, Tags.csv, n0..n5
        // Rows 2, 5 and 7.
        SelectRows({2, 5, 7});
        m_sim->ClearRequests();
        m_view->OnDeleteEntries();
        // The deletes go out from the highest row down, 7, 5 and then 2, so deleting one row does
        // not shift the rows still to go.
        QCOMPARE(Payloads(kDelete), (QList<QByteArray>{names[7].toLatin1(), names[5].toLatin1(), names[2].toLatin1()}));
        QStringList left = names;
        // Removed in the same order, so each index still points at the intended name.
        left.removeAt(7);
        left.removeAt(5);
        left.removeAt(2);
        QTRY_COMPARE(RowNames(*m_view), left);
        // The device really removed the file.
        QVERIFY(!fs::exists(m_root / names[5].toStdString()));
    }

    void deviceNamesAreShownReadably_data()
    {
        // The bytes of a name as the device lists it, and the name shown for them. Valid UTF-8 is
        // decoded; otherwise each byte is one character; control characters are shown as \x with
        // two upper-case hex digits.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xb6\xc3\x9f" "e.txt") << QStringLiteral("Größe.txt");
        QTest::newRow("no UTF-8: one character per byte") << QByteArray("Gr\xf6\xdf" "e.txt") << QStringLiteral("Größe.txt");
        QTest::newRow("control characters escaped") << QByteArray("a\x1b[31m\nb") << QStringLiteral("a\\x1B[31m\\x0Ab");
    }

    void deviceNamesAreShownReadably()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        // The name is parsed from a whole listing line.
        const DeviceFileEntry entry = ParseDeviceDirectoryEntry(bytes + ";12;01.02.2024;12:34:56");
        QCOMPARE(entry.name, shown);
        // The device's bytes are kept unchanged in rawName for later commands.
        QCOMPARE(entry.rawName, bytes);
    }

    void commandsNameTheDevicesBytes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("delete") << "delete";
        QTest::newRow("rename") << "rename";
        QTest::newRow("firmware update") << "firmware";
    }

    void commandsNameTheDevicesBytes()
    {
        // Regression: a name that is no UTF-8 was converted lossily, so
        // delete and rename sent other bytes than the device had listed.
        QFETCH(QString, command);
        const bool firmware = command == QLatin1String("firmware");
        // Names that are not valid UTF-8, so a command sending the shown text would name another
        // file.
        const std::string raw = firmware ? "Upd\xe4te.cry" : "Gr\xf6\xdf" "e.txt";
        PutFile(firmware ? "FW/" + raw : raw);
        // The firmware file lives in the system folder, so the session starts there.
        if (firmware)
            WriteProfileInt(kSectionSettings, kKeyLastUsedId, ID_FOLDER_SYSTEM);
        MakeSession(Port());
        Connect();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QString shown = firmware ? QStringLiteral("Updäte.cry") : QStringLiteral("Größe.txt");
        const int row = int(RowNames(*m_view).indexOf(shown));
        QVERIFY(row >= 0);
        m_view->setFocus();
        m_view->setCurrentItem(m_view->topLevelItem(row));
        // The exact bytes the device listed, with /FW/ in front only in the system folder.
        const QByteArray path = QByteArray(firmware ? "/FW/" : "") + QByteArray::fromStdString(raw);
        m_sim->ClearRequests();
        if (command == QLatin1String("delete")) {
            QTest::keyClick(m_view, Qt::Key_Delete);
            QCOMPARE(Payloads(kDelete), QList<QByteArray>{path});
            QVERIFY(!fs::exists(m_root / raw));
        } else if (command == QLatin1String("rename")) {
            // Runs once the rename dialog's modal loop has started; that loop is entered by the F2
            // key below.
            QTimer::singleShot(0, this, [] {
                auto *dialog = qobject_cast<CRenameDlg *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                dialog->NewNameEdit()->selectAll();
                QTest::keyClicks(dialog->NewNameEdit(), QStringLiteral("Neu.txt"));
                QTest::keyClick(dialog->NewNameEdit(), Qt::Key_Return);
            });
            QTest::keyClick(m_view, Qt::Key_F2);
            QCOMPARE(Payloads(kRename).size(), 1);
            // The rename payload starts with the old name's bytes, and the new name follows.
            QVERIFY(Payloads(kRename).first().startsWith(path));
            QVERIFY(fs::exists(m_root / "Neu.txt"));
            QVERIFY(m_messages.isEmpty());
        } else {
            // Runs the context menu's firmware command without showing the menu.
            m_view->RunContextCommand(ID_FIRMWARE_UPDATE);
            QCOMPARE(Payloads(kFirmwareUpdate), QList<QByteArray>{path});
        }
    }

    void refusedDeleteNamesTheFilesAndShowsTheDevicesList()
    {
        // Regression: a refused delete removed the row and said nothing;
        // F5 brought the file back.
        MakeSession(Port());
        Connect();
        const QStringList before = RowNames(*m_view);
        // The root as PrepareDeviceRoot fills it.
        QCOMPARE(before, (QStringList{"App.dat", "Readme.txt", "Tags.csv"}));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        SelectRows({0, 2});
        m_view->setFocus();
        // The highest row goes first: Tags.csv is refused, App.dat deleted.
        m_sim->InjectFault({kvsim::FaultKind::Status, 1, 33, 0});
        m_sim->ClearRequests();
        QTest::keyClick(m_view, Qt::Key_Delete);
        // The refused file is named together with the status the device sent.
        QCOMPARE(m_messages, QStringList{QStringLiteral("Diese Dateien wurden nicht aus dem Gerät gelöscht:\n"
                                                        "Tags.csv: das Gerät hat abgelehnt (Status 33)")});
        // The list is read again from the device.
        QCOMPARE(Payloads(kOpenDirectory).size(), 1);
        // Read again from the device, the list shows the refused file still there.
        QTRY_COMPARE(RowNames(*m_view), (QStringList{"Readme.txt", "Tags.csv"}));
        QVERIFY(fs::exists(m_root / "Tags.csv"));
        QVERIFY(!fs::exists(m_root / "App.dat"));
    }

    void deleteAsksFirst_data()
    {
        // The selected rows, the answer to the question (a button name, or the Escape key),
        // whether "do not ask again" is ticked, the question shown, and the rows left afterwards.
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("stopAsking");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("left");
        const QString three = QStringLiteral("3 Dateien aus dem Gerät löschen? Das kann nicht rückgängig gemacht werden.");
        // One file is named in the question; several are counted.
        QTest::newRow("one file, Delete")
            << QList<int>{1} << "delete" << false
            << "Die Datei „Readme.txt“ aus dem Gerät löschen? Das kann nicht rückgängig gemacht werden."
            << QStringList{"App.dat", "Tags.csv"};
        QTest::newRow("three files, Cancel") << QList<int>{0, 1, 2} << "cancel" << false << three
                                             << QStringList{"App.dat", "Readme.txt", "Tags.csv"};
        QTest::newRow("three files, Esc") << QList<int>{0, 1, 2} << "escape" << false << three
                                          << QStringList{"App.dat", "Readme.txt", "Tags.csv"};
        QTest::newRow("three files, Delete and stop asking")
            << QList<int>{0, 1, 2} << "delete" << true << three << QStringList{};
    }

    void deleteAsksFirst()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QString, answer);
        QFETCH(bool, stopAsking);
        QFETCH(QString, question);
        QFETCH(QStringList, left);
        // The question is turned off in init for the other tests, so it is turned on here.
        WriteProfileInt(kSectionSettings, kKeyConfirmDeviceDelete, 1);
        MakeSession(Port());
        Connect();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        SelectRows(rows);
        m_view->setFocus();
        QString shown;
        // Runs inside the question's modal loop, which the Delete key below opens.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            // Nothing is deleted while the question is open.
            QVERIFY(Payloads(kDelete).isEmpty());
            if (stopAsking)
                QTest::mouseClick(box->findChild<QCheckBox *>(QStringLiteral("dontAskAgain")), Qt::LeftButton);
            if (answer == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->findChild<QPushButton *>(answer + QStringLiteral("Button")), Qt::LeftButton);
        });
        m_sim->ClearRequests();
        QTest::keyClick(m_view, Qt::Key_Delete);
        QCOMPARE(shown, question);
        // One delete request for each selected row, and only after "delete".
        QCOMPARE(Payloads(kDelete).size(), answer == QLatin1String("delete") ? rows.size() : 0);
        QTRY_COMPARE(RowNames(*m_view), left);
        // Ticking the box turns the setting off, so the next delete asks nothing.
        QCOMPARE(GetProfileInt(kSectionSettings, kKeyConfirmDeviceDelete, 1), stopAsking ? 0 : 1);
        QVERIFY(m_messages.isEmpty());

        if (stopAsking) {
            // No question any more: the next delete goes ahead at once.
            PutFile("Neu.txt");
            m_doc->Refresh();
            QTRY_COMPARE(RowNames(*m_view), QStringList{"Neu.txt"});
            SelectRows({0});
            QTest::keyClick(m_view, Qt::Key_Delete);
            QVERIFY(!fs::exists(m_root / "Neu.txt"));
            QTRY_COMPARE(RowNames(*m_view), QStringList{});
        }
    }

    void renameReadsTheFolderAgain_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("deviceRefuses");
        QTest::addColumn<QString>("shown");
        // The typed name, whether the device refuses the rename, and which name the list shows
        // afterwards.
        QTest::newRow("renamed") << "Liesmich.txt" << false << "Liesmich.txt";
        // Regression: a failed rename was never reported.
        QTest::newRow("refused by the device: said, the old name stays") << "Liesmich.txt" << true << "Readme.txt";
    }

    void renameReadsTheFolderAgain()
    {
        QFETCH(QString, newName);
        QFETCH(bool, deviceRefuses);
        QFETCH(QString, shown);
        MakeSession(Port());
        Connect();
        const int row = int(Names(*m_doc).indexOf(QStringLiteral("Readme.txt")));
        SelectRows({row});
        QString oldShown;
        // Runs inside the rename dialog's modal loop, which OnRenameEntry opens.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<CRenameDlg *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            oldShown = dialog->OldNameEdit()->text();
            dialog->NewNameEdit()->setText(newName);
            dialog->accept();
        });
        // The device refuses the next request, which is the rename.
        if (deviceRefuses)
            m_sim->InjectFault({kvsim::FaultKind::Status, 1, 0x07, 0});
        m_sim->ClearRequests();
        m_view->OnRenameEntry();
        QCOMPARE(oldShown, QStringLiteral("Readme.txt"));
        // Exactly one rename request and one new listing, whether the rename succeeded or was
        // refused.
        QCOMPARE(Payloads(kRename).size(), 1);
        QCOMPARE(Payloads(kOpenDirectory).size(), 1);
        QTRY_VERIFY(RowNames(*m_view).contains(shown));
        // Only a refused rename is reported.
        QCOMPARE(m_messages, deviceRefuses ? QStringList{QStringLiteral("Die Datei Readme.txt konnte im Gerät nicht umbenannt werden.")}
                                           : QStringList{});
    }

    void renameRefusesFolderNames_data()
    {
        QTest::addColumn<QString>("typed");
        // Regression: "Log/moved.txt" moved the file into /Log.
        QTest::newRow("a folder separator") << "Log/moved.txt";
        // A name with a '/', an empty name and a name of blanks are all refused.
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
    }

    void renameRefusesFolderNames()
    {
        QFETCH(QString, typed);
        MakeSession(Port());
        Connect();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view->setFocus();
        m_view->setCurrentItem(m_view->topLevelItem(int(Names(*m_doc).indexOf(QStringLiteral("Readme.txt")))));
        bool stayedOpen = false;
        // Types the name, presses Return, and checks whether the dialog is still open before
        // closing it with reject.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<CRenameDlg *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->NewNameEdit()->selectAll();
            QTest::keyClick(dialog->NewNameEdit(), Qt::Key_Backspace);
            QTest::keyClicks(dialog->NewNameEdit(), typed);
            QTest::keyClick(dialog->NewNameEdit(), Qt::Key_Return);
            // The dialog must stay open after Return when the name is refused.
            stayedOpen = dialog->isVisible();
            dialog->reject();
        });
        m_sim->ClearRequests();
        QTest::keyClick(m_view, Qt::Key_F2);
        QVERIFY(stayedOpen);
        // The refusal is explained once, and no request is sent to the device.
        QCOMPARE(m_messages, QStringList{QStringLiteral("Der neue Name darf nicht leer sein und kein \"/\" enthalten.")});
        QVERIFY(Payloads(kRename).isEmpty());
        QVERIFY(fs::exists(m_root / "Readme.txt"));
    }

    void contextMenuFollowsTheSelection_data()
    {
        // The files in the system folder, the rows selected, and whether the menu offers the
        // firmware update. It is offered only for exactly one selected file ending in .cry in any
        // case with a name before the dot.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<bool>("firmware");
        QTest::newRow("Update.CRY") << QStringList{"Update.CRY"} << QList<int>{0} << true;
        QTest::newRow("x.cry") << QStringList{"x.cry"} << QList<int>{0} << true;
        QTest::newRow(".cry starts with the dot") << QStringList{".cry"} << QList<int>{0} << false;
        QTest::newRow("two firmware files") << QStringList{"a.cry", "b.cry"} << QList<int>{0, 1} << false;
        QTest::newRow("not firmware") << QStringList{"a.crypt"} << QList<int>{0} << false;
    }

    void contextMenuFollowsTheSelection()
    {
        QFETCH(QStringList, files);
        QFETCH(QList<int>, selected);
        QFETCH(bool, firmware);
        // The system folder is emptied and made again, so it holds only this row's files.
        fs::remove_all(m_root / "FW");
        fs::create_directory(m_root / "FW");
        for (const QString &file : files)
            PutFile("FW/" + file.toStdString());
        WriteProfileInt(kSectionSettings, kKeyLastUsedId, ID_FOLDER_SYSTEM);
        MakeSession(Port());
        Connect();
        QCOMPARE(Names(*m_doc), files);
        SelectRows(selected);
        // Extract and delete are always enabled, rename only for a single row, and the firmware
        // item comes last when offered.
        QList<MenuItem> expected{{QStringLiteral("Extrahieren"), true},
                                 {QStringLiteral("Datei aus dem Gerät löschen"), true},
                                 {QStringLiteral("Datei umbenennen"), selected.size() == 1}};
        if (firmware)
            expected.append({QStringLiteral("Firmware Update starten"), true});
        QCOMPARE(MenuItems(), expected);
    }

    void rightClickBelowTheRowsShowsNoMenu()
    {
        MakeSession(Port());
        Connect();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // With three rows, a point 5 pixels above the bottom of the viewport is below every row,
        // so no menu is shown and the call returns false.
        QVERIFY(!m_view->ShowContextMenu(QPoint(10, m_view->viewport()->height() - 5)));
        // On a row the menu shows and its choice runs.
        const QRect row = m_view->visualItemRect(m_view->topLevelItem(0));
        SelectRows({0});
        const QString first = m_view->topLevelItem(0)->text(0);
        // Runs while the menu is open, picks its second action and confirms it.
        QTimer::singleShot(0, this, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            menu->setActiveAction(menu->actions().at(1));  // "Datei aus dem Gerät löschen"
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // Returns true after the shown menu has closed and its command has run.
        QVERIFY(m_view->ShowContextMenu(row.center()));
        QTRY_VERIFY(!RowNames(*m_view).contains(first));
    }

    void keysOfTheDeviceList_data()
    {
        // The key, its modifiers, and what must happen on the Readme.txt row.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("effect");
        QTest::newRow("Delete deletes the selection") << int(Qt::Key_Delete) << int(Qt::NoModifier) << "delete";
        QTest::newRow("F2 renames") << int(Qt::Key_F2) << int(Qt::NoModifier) << "rename";
        QTest::newRow("menu key opens the context menu") << int(Qt::Key_Menu) << int(Qt::NoModifier) << "menu";
        QTest::newRow("Shift+F10 opens the context menu") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << "menu";
        QTest::newRow("Enter does nothing") << int(Qt::Key_Return) << int(Qt::NoModifier) << "nothing";
    }

    void keysOfTheDeviceList()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, effect);
        MakeSession(Port());
        Connect();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view->setFocus();
        const int row = int(Names(*m_doc).indexOf(QStringLiteral("Readme.txt")));
        m_view->setCurrentItem(m_view->topLevelItem(row));
        const QRect rowRect = m_view->visualItemRect(m_view->topLevelItem(row));
        QString shown;
        QPoint menuAt;
        // Whatever the key opened, a dialog or a menu, is read and closed here, inside its own
        // loop.
        QTimer::singleShot(0, this, [&] {
            if (auto *dialog = qobject_cast<CRenameDlg *>(QApplication::activeModalWidget())) {
                shown = QStringLiteral("rename ") + dialog->OldNameEdit()->text();
                dialog->reject();
            } else if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                QStringList items;
                for (QAction *action : menu->actions())
                    items.append(action->text() + QLatin1Char('=') + action->shortcut().toString());
                shown = items.join(QLatin1Char(','));
                // The menu's position in the viewport's coordinates, to compare with the current
                // row.
                menuAt = m_view->viewport()->mapFromGlobal(menu->pos());
                menu->close();
            }
        });
        m_sim->ClearRequests();
        QTest::keyClick(m_view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // When the key opens nothing, this wait lets the timer run anyway.
        QTest::qWait(20);
        if (effect == QLatin1String("delete")) {
            QCOMPARE(Payloads(kDelete), QList<QByteArray>{"Readme.txt"});
            QTRY_VERIFY(!RowNames(*m_view).contains(QStringLiteral("Readme.txt")));
        } else if (effect == QLatin1String("rename")) {
            QCOMPARE(shown, QStringLiteral("rename Readme.txt"));
        } else if (effect == QLatin1String("menu")) {
            // The menu shows Del and F2 as the shortcuts of delete and rename; extract has none.
            QCOMPARE(shown, QStringLiteral("Extrahieren=,Datei aus dem Gerät löschen=Del,Datei umbenennen=F2"));
            // At the current row, not somewhere else.
            QVERIFY2(qAbs(menuAt.y() - rowRect.center().y()) <= rowRect.height(),
                     qPrintable(QStringLiteral("menu at %1, row at %2").arg(menuAt.y()).arg(rowRect.center().y())));
        } else {
            QVERIFY(shown.isEmpty());
            // Enter sends nothing to the device and leaves the list unchanged.
            QVERIFY(m_sim->Requests().empty());
            QCOMPARE(RowNames(*m_view), Names(*m_doc));
        }
        QVERIFY(Payloads(kRename).isEmpty());
    }

    // ---- firmware and clock ------------------------------------------------

    void firmwareUpdateSendsThePathOfTheCurrentFolder_data()
    {
        // The folder the session starts in, and the path the update must send.
        QTest::addColumn<int>("folder");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("system folder") << int(ID_FOLDER_SYSTEM) << QByteArray("/FW/Update.cry");
        QTest::newRow("application folder") << int(ID_FOLDER_APPLICATION) << QByteArray("Update.cry");
    }

    void firmwareUpdateSendsThePathOfTheCurrentFolder()
    {
        QFETCH(int, folder);
        QFETCH(QByteArray, path);
        // The file is placed in the root for the application case. The system folder has its own
        // Update.cry from PrepareDeviceRoot.
        PutFile("Update.cry", 100);
        WriteProfileInt(kSectionSettings, kKeyLastUsedId, folder);
        MakeSession(Port());
        Connect();
        SelectRows({int(Names(*m_doc).indexOf(QStringLiteral("Update.cry")))});
        QCOMPARE(MenuItems().last().text, QStringLiteral("Firmware Update starten"));
        m_sim->ClearRequests();
        m_view->RunContextCommand(ID_FIRMWARE_UPDATE);
        QCOMPARE(Payloads(kFirmwareUpdate), QList<QByteArray>{path});
        // Once the update starts, the session ends.
        QVERIFY(!m_doc->IsConnected());
        QVERIFY(!Checked(ID_CONNECT));
        QCOMPARE(m_doc->EntryCount(), 0);
        QTRY_COMPARE(m_view->topLevelItemCount(), 0);
        // The one message is the update-started text.
        QCOMPARE(m_messages, QStringList{KVString(IDS_FIRMWARE_STARTED)});
        QVERIFY(m_messages.first().startsWith(QStringLiteral("Firmware Update wurde gestartet.\nBitte warten")));
    }

    void refusedFirmwareUpdateKeepsTheConnection()
    {
        MakeSession(Port());
        Connect();
        const int rows = m_view->topLevelItemCount();
        // A 120-character name goes out with its first 99 characters; the
        // device knows no such file and refuses.
        const QString name = QString(116, QLatin1Char('f')) + QStringLiteral(".cry");
        m_sim->ClearRequests();
        // StartFirmwareUpdate returns false when the device refuses.
        QVERIFY(!m_doc->StartFirmwareUpdate(name));
        // Only the first 99 characters are sent.
        QCOMPARE(Payloads(kFirmwareUpdate), QList<QByteArray>{name.left(99).toLatin1()});
        QVERIFY(m_doc->IsConnected());
        // A refused update keeps the connection and the listing, and says nothing.
        QCOMPARE(m_doc->EntryCount(), rows);
        QVERIFY(m_messages.isEmpty());
        // Not connected: nothing to do.
        m_doc->OnConnect();
        // Without a connection the call returns true and shows nothing.
        QVERIFY(m_doc->StartFirmwareUpdate(QStringLiteral("Update.cry")));
        QVERIFY(m_messages.isEmpty());
    }

    void clockAnswersAreChecked_data()
    {
        // A clock answer and whether it is accepted. Each answer has one leading byte followed by
        // day, month and year with dots, a space and the time with colons, 19 characters after
        // that byte.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << QByteArray("\x03" "01.02.2024 12:34:56") << true;
        // Rejected: a slash in place of a dot, month 13, day 0, a year before 1970, second 60, and
        // a time one character short.
        QTest::newRow("slash in the date") << QByteArray("\x03" "01/02/2024 12:34:56") << false;
        QTest::newRow("month 13") << QByteArray("\x03" "01.13.2024 12:34:56") << false;
        QTest::newRow("day 0") << QByteArray("\x03" "00.02.2024 12:34:56") << false;
        QTest::newRow("before 1970") << QByteArray("\x03" "01.02.1969 12:34:56") << false;
        QTest::newRow("second 60") << QByteArray("\x03" "01.02.2024 12:34:60") << false;
        QTest::newRow("19 bytes") << QByteArray("\x03" "01.02.2024 12:34:5") << false;
    }

    void clockAnswersAreChecked()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, valid);
        // An empty optional means the answer was rejected.
        const std::optional<std::time_t> time = DeviceClockTime(answer.constData(), int(answer.size()));
        QCOMPARE(time.has_value(), valid);
        if (valid)
            QCOMPARE(QByteArray("\x03") + DeviceTimeText(*time), answer);
    }

    void clockIsSetFromFourSecondsOn_data()
    {
        // How far the device clock is from the computer's, and whether it must be set. Three
        // seconds either way is left alone; four or more either way is set.
        QTest::addColumn<int>("difference");
        QTest::addColumn<bool>("set");
        QTest::newRow("3 behind") << -3 << false;
        QTest::newRow("3 ahead") << 3 << false;
        QTest::newRow("4 behind") << -4 << true;
        QTest::newRow("4 ahead") << 4 << true;
    }

    void clockIsSetFromFourSecondsOn()
    {
        QFETCH(int, difference);
        QFETCH(bool, set);
        // A fixed time, so the result depends only on the difference.
        const std::time_t now = 1700000000;
        QCOMPARE(ClockNeedsSetting(now + difference, now), set);
    }

    void clockIsSynchronisedOnConnect_data()
    {
        // The clock sync setting, the device clock's offset in seconds, and whether the clock is
        // read and whether it is set on connecting.
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("set");
        QTest::newRow("device 20 s behind") << 1 << -20 << true << true;
        QTest::newRow("device 2 s ahead") << 1 << 2 << true << false;
        QTest::newRow("setting off") << 0 << -20 << false << false;
    }

    void clockIsSynchronisedOnConnect()
    {
        QFETCH(int, setting);
        QFETCH(int, offset);
        QFETCH(bool, read);
        QFETCH(bool, set);
        WriteProfileInt(kSectionSettings, kKeyClockSync, setting);
        // The simulated device clock runs this many seconds off.
        m_sim->SetClockOffset(offset);
        MakeSession(Port());
        // Cleared before connecting, so only the connection's own requests are counted.
        m_sim->ClearRequests();
        Connect();
        QCOMPARE(Payloads(kReadClock).size(), read ? 1 : 0);
        QCOMPARE(Payloads(kSetClock).size(), set ? 1 : 0);
        // After setting, the device clock is within one second of the computer's.
        if (set)
            QVERIFY(std::labs(m_sim->ClockOffset()) <= 1);
        // Before the first listing.
        if (read) {
            std::vector<uint8_t> commands;
            for (const kvsim::Request &request : m_sim->Requests())
                commands.push_back(request.command);
            const auto clock = std::find(commands.begin(), commands.end(), kReadClock);
            QVERIFY(clock < std::find(commands.begin(), commands.end(), kOpenDirectory));
        }
    }

    // ---- the document file -------------------------------------------------

    void documentFileIsWrittenAndRead()
    {
        MakeSession(Port());
        Connect();
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("sitzung.kvx"));
        // Saving writes the mark, the version and the entry count.
        QVERIFY(m_doc->OnSaveDocument(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QDataStream in(&file);
        in.setByteOrder(QDataStream::LittleEndian);
        qint32 mark = 0, entries = 0;
        quint16 version = 0;
        in >> mark >> version >> entries;
        QCOMPARE(mark, 2);
        QCOMPARE(version, GetVersionNumber());
        // Only the count is written; no entry follows it, so the stream is at its end.
        QCOMPARE(entries, m_doc->EntryCount());
        QVERIFY(in.atEnd());

        // Opening it drops the connection and the listing, keeps the folder.
        QVERIFY(m_doc->OnOpenDocument(path));
        QVERIFY(!m_doc->IsConnected());
        QCOMPARE(m_doc->EntryCount(), 0);
        // The folder stays the one the session had, the application folder.
        QCOMPARE(m_doc->CurrentFolder(), int(ID_FOLDER_APPLICATION));
        QVERIFY(m_messages.isEmpty());
    }

    void documentFileVersionAndDamage_data()
    {
        // The first field written, the version (or -1 for none), whether opening succeeds, and the
        // expected message; %1 stands for the file's path.
        QTest::addColumn<qint32>("count");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("message");
        // A newer version still opens, with a warning; the document's own version opens silently.
        QTest::newRow("0x0300 read by 0x0205")
            << qint32(2) << 0x0300 << true << KVString(IDS_NEWER_DOCUMENT);
        QTest::newRow("own version") << qint32(2) << 0x0205 << true << QString();
        // A negative count, an impossible count, or a file that ends after the count is refused as
        // a bad format.
        QTest::newRow("negative count") << qint32(-5) << -1 << false << "Unerwartetes Dateiformat in <%1>.";
        QTest::newRow("huge count") << qint32(0x7fffffff) << 0x0205 << false << "Unerwartetes Dateiformat in <%1>.";
        QTest::newRow("count 1: one byte follows") << qint32(1) << -1 << false << "Unerwartetes Dateiformat in <%1>.";
    }

    void documentFileVersionAndDamage()
    {
        QFETCH(qint32, count);
        QFETCH(int, version);
        QFETCH(bool, opens);
        QFETCH(QString, message);
        MakeSession(Port());
        Connect();
        // The document's own version, against which the file's version is compared.
        m_doc->SetVersionNumber(0x0205);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("alt.kvx"));
        WriteDocumentFile(path, count, version);
        QCOMPARE(m_doc->OnOpenDocument(path), opens);
        // The expected message list: none, the format text with the path filled in, or the text as
        // it is.
        QCOMPARE(m_messages, message.isEmpty()                ? QStringList()
                             : message.contains(QLatin1String("%1")) ? QStringList{message.arg(path)}
                                                                     : QStringList{message});
        // In every case the document holds no entries afterwards.
        QCOMPARE(m_doc->EntryCount(), 0);
        // A file that cannot be read leaves the link as it was.
        QCOMPARE(m_doc->IsConnected(), !opens);
    }
};

KV_GUI_TEST_MAIN(DeviceSessionTests)
#include "device_session_tests.moc"
