// Saves pictures of the explorer connected to a device by its Bluetooth name
// and of the device search dialog with the devices a search found, in German
// and in English, into the folder given as the first argument. The devices
// are those of the BlueZ stand-in; the paired one is bridged to a simulated
// device with the demo file system; the search is shot once more with the
// adapter switched off. Not a test.
#include "BluezStandIn.h"

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/KVExplorerApp.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/MainFrame.h"
#include "ui_shared/DeviceSearchDlg.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/PasswordStore.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_folder;
int g_failures = 0;

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void Save(QWidget *widget, const QString &name)
{
    Settle();
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Starts the explorer in the language with port as the stored port and
// connects; null when it does not start. A connection that fails counts as
// a failure but the window is still shot.
CMainFrame *StartConnected(CKVExplorerApp &app, const QString &port, bool english)
{
    SetProfileName(kOrganization, kProfileName);
    QSettings().clear();
    WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Sprache"), english ? 1 : 0);
    WriteProfileString(kSectionPort, kKeyPortName, port);
    WriteProfileInt(kSectionPort, kKeyPortTimeout, 1000);
    app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
    if (!app.InitInstance({})) {
        ++g_failures;
        return nullptr;
    }
    CMainFrame *frame = app.MainFrame();
    auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
    frame->RouteCommand(ID_CONNECT);
    Settle();
    if (!document || !document->IsConnected() || frame->GetDeviceFrame()->GetView()->topLevelItemCount() == 0) {
        std::fprintf(stderr, "the explorer did not connect to %s\n", qPrintable(port));
        ++g_failures;
    }
    frame->UpdateCommandUI();
    frame->SetStandardSize1024();
    return frame;
}

bluezstandin::StandIn *g_bluez = nullptr;

// The search dialog with the message window it shows over itself.
void SaveWithMessage(QWidget *dialog, const QString &name)
{
    QElapsedTimer waited;
    waited.start();
    CMessageWindow *message = nullptr;
    while (!message && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<CMessageWindow *>(widget); m && m->isVisible())
                message = m;
    }
    if (!message) {
        std::fprintf(stderr, "no message over %s\n", qPrintable(name));
        ++g_failures;
        return;
    }
    Settle();
    QPixmap picture = dialog->grab();
    const QPixmap over = message->grab();
    QPainter painter(&picture);
    painter.drawPixmap(message->geometry().topLeft() - dialog->geometry().topLeft(), over);
    painter.end();
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

void ShootLanguage(const QString &language, bool english)
{
    CKVExplorerApp app;
    CMainFrame *frame = StartConnected(app, QStringLiteral("RB-KV 4711"), english);
    if (!frame)
        return;
    Save(frame, QStringLiteral("explorer-bluetooth-") + language);

    {  // the dialog goes before the frame that parents it
        CDeviceSearchDlg search(DeviceSearchVariant::Explorer(), frame);
        search.show();
        QElapsedTimer waited;
        waited.start();
        while (search.List()->count() < 3 && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        CloseAllMessageWindows();
        Save(&search, QStringLiteral("device-search-found-") + language);
        search.reject();
    }
    {
        g_bluez->Call("{\"op\": \"power\", \"powered\": false}");
        CDeviceSearchDlg search(DeviceSearchVariant::Explorer(), frame);
        search.show();
        SaveWithMessage(&search, QStringLiteral("device-search-bluetooth-off-") + language);
        search.reject();
        CloseAllMessageWindows();
        g_bluez->Call("{\"op\": \"power\", \"powered\": true}");
    }
    app.ExitInstance();
}

// The explorer connected to the paired LE device by its name.
void ShootLe(const QString &language, bool english)
{
    CKVExplorerApp app;
    CMainFrame *frame = StartConnected(app, QStringLiteral("KV-LE 4711"), english);
    if (!frame)
        return;
    Save(frame, QStringLiteral("explorer-bluetooth-le-") + language);
    app.ExitInstance();
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);
    SetProgramFilePath(QCoreApplication::applicationDirPath() + QStringLiteral("/kv-explorer"));
    Shell().startProgram = [](const QString &, const QStringList &, const QString &) { return ProgramStartResult{}; };
    Shell().openUrl = [](const QUrl &) { return false; };
    SetPasswordStore(std::make_unique<CMemoryPasswordStore>());

    QTemporaryDir deviceRoot;
    const std::string root = deviceRoot.filePath(QStringLiteral("device")).toStdString();
    std::string error;
    if (!kvsim::PrepareDeviceRoot(root, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    kvsim::DeviceSimulator device(kvsim::SimConfig{.root = root});
    kvsim::PtyDeviceServer server(device);
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", server.LastError().c_str());
        return 1;
    }

    bluezstandin::StandIn bluez;
    g_bluez = &bluez;
    const std::string why = bluez.Start();
    if (!why.empty()) {
        std::fprintf(stderr, "BlueZ stand-in not available: %s\n", why.c_str());
        return 1;
    }
    bluezstandin::DeviceSpec paired;
    paired.name = "RB-KV 4711";
    paired.address = "00:11:22:33:44:01";
    paired.paired = true;
    paired.pty = server.SlavePath();
    bluez.Add(paired);
    bluezstandin::DeviceSpec found;
    found.name = "RB-KV 1201";
    found.address = "00:11:22:33:44:02";
    bluez.Add(found);
    bluezstandin::DeviceSpec le;
    le.name = "KV-Proteus 77";
    le.address = "C0:00:00:00:00:77";
    le.classic = false;
    le.proteus = true;
    bluez.Add(le);

    // The LE device has a simulated device of its own: the stand-in's radio
    // module keeps its line open while the device exists.
    QTemporaryDir leRoot;
    const std::string leFolder = leRoot.filePath(QStringLiteral("device")).toStdString();
    if (!kvsim::PrepareDeviceRoot(leFolder, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    kvsim::DeviceSimulator leDevice(kvsim::SimConfig{.root = leFolder});
    kvsim::PtyDeviceServer leServer(leDevice);
    if (!leServer.Start()) {
        std::fprintf(stderr, "%s\n", leServer.LastError().c_str());
        return 1;
    }
    bluezstandin::DeviceSpec lePaired;
    lePaired.name = "KV-LE 4711";
    lePaired.address = "C0:00:00:00:47:11";
    lePaired.classic = false;
    lePaired.paired = true;
    lePaired.proteus = true;
    lePaired.pty = leServer.SlavePath();
    bluez.Add(lePaired);

    ShootLanguage(QStringLiteral("de"), false);
    ShootLanguage(QStringLiteral("en"), true);
    ShootLe(QStringLiteral("de"), false);
    ShootLe(QStringLiteral("en"), true);
    bluez.Stop();
    server.Stop();
    leServer.Stop();
    return g_failures ? 1 : 0;
}
