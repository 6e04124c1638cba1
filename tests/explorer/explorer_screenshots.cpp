// Saves pictures of the explorer's main window and of its dialogs, in German
// and in English, into the folder given as the first argument. Runs on the
// offscreen platform (scripts/screenshots.sh); the English library is taken
// from the folder of this program. The device pane is connected to a
// simulated device with the demo file system.

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"

#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/KVExplorerApp.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/MainFrame.h"
#include "explorer/KVExplorerView.h"
#include "explorer/QelExplorerFrame.h"
#include "explorer/transfer/CopyFilesDlg.h"
#include "ui_shared/AboutDlg.h"
#include "ui_shared/DeviceFailure.h"
#include "ui_shared/Label.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/RenameDlg.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <cstdio>

namespace {

QString g_folder;
int g_failures = 0;
QString g_devicePort;

// Runs five passes of processEvents so that layout, paint, timers and serial replies posted by an
// earlier pass are also handled before a picture is grabbed.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Every picture goes through here: the widget is settled, grabbed and written as name.png into
// g_folder. The path goes to stdout on success; a failed write goes to stderr and counts as a
// failure, and the run continues.
void Save(QWidget *widget, const QString &name)
{
    Settle();
    // For example, g_folder "/tmp/shots" and name "about-de" give "/tmp/shots/about-de.png".
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

void SaveMessageBox(const QString &text, QMessageBox::Icon icon, const QString &name)
{
    // The box is shown without exec, so it is grabbed without entering its own event loop, and it
    // is destroyed when this function returns.
    QMessageBox box(icon, QStringLiteral("KV Explorer"), text, QMessageBox::Ok);
    box.show();
    Save(&box, name);
}

// Saves the next modal question as name, then answers it with Esc.
void SaveNextQuestion(const QString &name)
{
    // Must be called before the code that opens the modal question, because that code blocks in
    // the dialog's event loop; the timer fires inside that loop every 10 ms.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name] {
        QWidget *shown = QApplication::activeModalWidget();
        // The first timeouts can come before the dialog exists or is shown; polling simply
        // continues until it does.
        if (!shown || !shown->isVisible())
            return;
        poll->stop();
        // deleteLater, because the timer must not be destroyed inside its own timeout handler.
        poll->deleteLater();
        Save(shown, name);
        // Esc is sent as a key press to the dialog itself, which closes it, so the blocked call
        // that opened it returns.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(shown, &escape);
    });
    poll->start();
}

// The questions and messages of deleting and copying device files, and the
// status bar while a connection is tried.
void ShootDeviceQuestions(CMainFrame *frame, CKVExplorerView *deviceList, const QString &language)
{
    // Turns the delete confirmation on, so that OnDeleteEntries below asks the question that
    // SaveNextQuestion is waiting for.
    WriteProfileInt(kSectionSettings, kKeyConfirmDeviceDelete, 1);
    deviceList->clearSelection();
    // Selects at most the first three rows; with fewer rows all of them are selected, and with
    // none nothing is.
    for (int row = 0; row < deviceList->topLevelItemCount() && row < 3; ++row)
        deviceList->topLevelItem(row)->setSelected(true);
    SaveNextQuestion(QStringLiteral("confirm-delete-") + language);
    deviceList->OnDeleteEntries();

    {
        // Scoped so that the copy dialog is destroyed before the following message boxes are
        // grabbed.
        CCopyFilesDlg copy(frame);
        copy.SetLocalFolder("/home/anna/Dokumente");
        SaveNextQuestion(QStringLiteral("overwrite-") + language);
        copy.AskOverwrite(QStringLiteral("Tags.csv"));
    }
    // The cancelled-copy text is filled with the sample numbers 2 and 5, in the order of its
    // placeholders.
    SaveMessageBox(KVString(IDS_COPY_CANCELLED).arg(2).arg(5), QMessageBox::Information,
                   QStringLiteral("message-copy-cancelled-") + language);
    SaveMessageBox(KVString(IDS_DELETE_FAILED).arg(QStringLiteral("Tags.csv: ") + DeviceFailureText(33)),
                   QMessageBox::Warning, QStringLiteral("message-delete-failed-") + language);

    // Not connected yet, while the attempt waits for the device.
    frame->RouteCommand(ID_CONNECT);
    Settle();
    // Refreshes the enabled state of the toolbar buttons after the connect attempt, so that the
    // picture shows them as they are while waiting.
    frame->UpdateCommandUI();
    frame->SetStandardSize800();
    // The status text names a fixed sample port rather than the simulator's pseudo-terminal path,
    // so the picture does not change from run to run.
    frame->statusBar()->showMessage(KVString(IDS_CONNECTING).arg(QStringLiteral("/dev/ttyUSB0")));
    Save(frame, QStringLiteral("connecting-800-") + language);
    // Cleared so that the connecting text does not appear in any later picture.
    frame->statusBar()->clearMessage();
}

void ShootLanguage(const QString &language, bool english)
{
    SetProfileName(kOrganization, kProfileName);
    // Clears every setting left by the previous language run, so the English run does not inherit
    // the German run's window or pane state.
    QSettings().clear();
    WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Sprache"), english ? 1 : 0);
    WriteProfileString(kSectionPort, kKeyPortName, g_devicePort);
    // The port is the simulator's pseudo terminal, read by the application when it connects.
    WriteProfileInt(kSectionPort, kKeyPortTimeout, 1000);

    CKVExplorerApp app;
    // A fixed 1280 x 1024 screen makes the first-start window size and position independent of the
    // offscreen platform's screen.
    app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
    if (!app.InitInstance({})) {
        ++g_failures;
        return;
    }
    // A language mismatch is counted as a failure, but the pictures are still taken.
    if (app.IsEnglish() != english) {
        std::fprintf(stderr, "the English library did not load from %s\n", qPrintable(EnglishResourceLibraryPath()));
        ++g_failures;
    }
    CMainFrame *frame = app.MainFrame();
    // qobject_cast gives null if the document is of another type; the check below covers that
    // case.
    auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
    CKVExplorerView *deviceList = frame->GetDeviceFrame()->GetView();
    frame->RouteCommand(ID_CONNECT);
    // Lets the simulated device answer the connect and the directory listing before the list is
    // checked.
    Settle();
    if (!document || !document->IsConnected() || deviceList->topLevelItemCount() == 0) {
        std::fprintf(stderr, "the simulated device at %s did not list its files\n", qPrintable(g_devicePort));
        ++g_failures;
    }
    frame->UpdateCommandUI();

    frame->SetStandardSize1024();
    Save(frame, QStringLiteral("main-1024-") + language);

    // The system folder with the firmware file selected, and its menu.
    frame->RouteCommand(ID_FOLDER_SYSTEM);
    Settle();
    frame->UpdateCommandUI();
    // Makes the row named Update.cry current; if no row matches, the current item is left as it
    // was.
    for (int row = 0; row < deviceList->topLevelItemCount(); ++row)
        if (deviceList->topLevelItem(row)->text(0) == QLatin1String("Update.cry"))
            deviceList->setCurrentItem(deviceList->topLevelItem(row));
    frame->statusBar()->showMessage(frame->GetMessageString(ID_CONNECT));
    Save(frame->GetDeviceFrame(), QStringLiteral("device-system-") + language);
    frame->statusBar()->clearMessage();
    if (QTreeWidgetItem *selected = deviceList->currentItem()) {
        // The menu is owned by the unique_ptr and deleted at the end of the block; it pops up 8
        // pixels above and to the left of the row centre, so the pointer position lies inside it.
        std::unique_ptr<QMenu> menu(deviceList->CreateContextMenu(frame));
        const QRect row = deviceList->visualItemRect(selected);
        menu->popup(deviceList->viewport()->mapToGlobal(row.center()) - QPoint(8, 8));
        Save(menu.get(), QStringLiteral("device-menu-") + language);
    } else {
        std::fprintf(stderr, "Update.cry is not in the system folder\n");
        ++g_failures;
    }
    // Returns to the application folder, so that the following main-window pictures show that
    // folder.
    frame->RouteCommand(ID_FOLDER_APPLICATION);
    Settle();

    frame->SetStandardSize800();
    // A toolbar button's status text in the status bar, as when the pointer
    // rests on it.
    frame->statusBar()->showMessage(frame->GetMessageString(ID_STANDARD_SIZE));
    Save(frame, QStringLiteral("main-800-") + language);
    frame->statusBar()->clearMessage();

    {
        // Created without a parent and owned by the unique_ptr; it is deleted when the block ends.
        std::unique_ptr<QMenu> menu(frame->CreateSizeMenu(nullptr));
        menu->popup(frame->mapToGlobal(QPoint(60, 40)));
        Save(menu.get(), QStringLiteral("size-menu-") + language);
    }

    {
        CAboutDlg about(frame);
        about.show();
        Save(&about, QStringLiteral("about-") + language);
    }
    {
        CRenameDlg rename(frame);
        rename.SetOldName(QStringLiteral("Protokoll_2024.txt"));
        rename.SetNewName(QStringLiteral("Protokoll_2024.txt"));
        rename.show();
        Save(&rename, QStringLiteral("rename-") + language);
    }

    const QString port = QStringLiteral("/dev/ttyUSB0");
    // The first two samples are written here in each language; the third comes from the string
    // table with the sample port filled in.
    const QString samples[3] = {
        english ? QStringLiteral("Device connected") : QStringLiteral("Gerät verbunden"),
        english ? QStringLiteral("The connection to %1 was lost.").arg(port)
                : QStringLiteral("Die Verbindung zu %1 ist getrennt.").arg(port),
        KVFormat(IDS_SWITCH_ON_DEVICE, port),
    };
    for (const QString &sample : samples) {
        // The 60000 ms display time keeps the window up while it is grabbed; the file name carries
        // the window's template id, so every sample is saved under the template it used.
        CMessageWindow *window = ShowMessageWindow(sample, 60000, frame);
        Save(window, QStringLiteral("message-%1-").arg(window->TemplateId()) + language);
        CloseMessageWindow(window);
    }
    // Shown without a parent and in the KeyWriter style, so it is saved separately from the three
    // samples above.
    CMessageWindow *keyWriter = ShowMessageWindow(english ? QStringLiteral("Key written") : QStringLiteral("Schlüssel geschrieben"),
                                                  60000, nullptr, MessageWindowStyle::KeyWriter);
    Save(keyWriter, QStringLiteral("message-keywriter-") + language);
    CloseMessageWindow(keyWriter);

    // These message boxes are built here from the same string-table texts instead of being
    // produced by the commands that would show them.
    SaveMessageBox(KVFormat(IDS_HELP_FILE_MISSING, QStringLiteral(KV_PROGRAM_MANUAL)), QMessageBox::Warning,
                   QStringLiteral("message-209-") + language);
    SaveMessageBox(KVFormat(IDS_HELP_PATH_MISSING, QStringLiteral("/opt/kv-tools")), QMessageBox::Warning,
                   QStringLiteral("message-210-") + language);
    SaveMessageBox(KVString(IDS_NO_PDF_READER), QMessageBox::Information, QStringLiteral("message-212-") + language);
    SaveMessageBox(KVString(IDS_FIRMWARE_STARTED), QMessageBox::Information, QStringLiteral("message-141-") + language);
    SaveMessageBox(KVString(IDS_NEWER_DOCUMENT), QMessageBox::Information, QStringLiteral("message-218-") + language);

    // Runs last because it changes the selection, the window size and the connection state that
    // the earlier pictures rely on.
    ShootDeviceQuestions(frame, deviceList, language);
    // Ends the instance before app goes out of scope, so the next language starts with a fresh
    // application.
    app.ExitInstance();
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir configHome;
    // Set before QApplication is created, so that every QSettings write goes into a temporary
    // folder that is removed when main returns, not into the user's configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QApplication application(argc, argv);
    // Closing a dialog or a frame during a language run must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    // The folder and its parents are created; a folder that cannot be written shows up as failed
    // saves.
    QDir().mkpath(g_folder);
    // The program's siblings are looked for beside the real program.
    SetProgramFilePath(QCoreApplication::applicationDirPath() + QStringLiteral("/kv-explorer"));
    // Nothing is started or opened while taking pictures.
    Shell().startProgram = [](const QString &, const QStringList &, const QString &) { return ProgramStartResult{}; };
    // Opening a link or a file reports failure, so no viewer is started.
    Shell().openUrl = [](const QUrl &) { return false; };

    // The simulated device with its demo file system.
    QTemporaryDir deviceRoot;
    // The device's file system lives in a subfolder of a temporary folder and is removed with it.
    const std::string root = deviceRoot.filePath(QStringLiteral("device")).toStdString();
    std::string error;
    if (!kvsim::PrepareDeviceRoot(root, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The server keeps a reference to device and is declared after it, so it is destroyed first.
    kvsim::DeviceSimulator device(kvsim::SimConfig{.root = root});
    kvsim::PtyDeviceServer server(device);
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", server.LastError().c_str());
        return 1;
    }
    // The slave side of the pseudo terminal, given to each language run as its port.
    g_devicePort = QString::fromStdString(server.SlavePath());

    // German first, then English; each run builds and ends its own application.
    ShootLanguage(QStringLiteral("de"), false);
    ShootLanguage(QStringLiteral("en"), true);
    server.Stop();
    // The exit status is 1 if any picture or check failed, otherwise 0.
    return g_failures ? 1 : 0;
}
