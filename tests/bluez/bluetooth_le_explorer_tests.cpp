// The explorer connected to a Bluetooth LE device by its name: the device
// pane lists the demo files that reach it through the stand-in's Proteus
// service.
#include "BluezStandIn.h"

#include "../ui_shared/GuiTestMain.h"

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/KVExplorerApp.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/MainFrame.h"
#include "ui_shared/PasswordStore.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"

#include <QSettings>

class BluetoothLeExplorerTests : public QObject
{
    Q_OBJECT

private slots:
    void explorerListsTheDemoFilesOverLe()
    {
        // The explorer resolves its program folder from this path, which here is the test binary's
        // own directory.
        SetProgramFilePath(QCoreApplication::applicationDirPath() + QStringLiteral("/kv-explorer"));
        // Both shell hooks are stubbed. Starting a program returns an empty result and opening a
        // URL reports failure, so the explorer launches nothing outside the test process.
        Shell().startProgram = [](const QString &, const QStringList &, const QString &) { return ProgramStartResult{}; };
        Shell().openUrl = [](const QUrl &) { return false; };
        // Passwords stay in memory for the length of this test.
        SetPasswordStore(std::make_unique<CMemoryPasswordStore>());

        QTemporaryDir deviceRoot;
        const std::string root = deviceRoot.filePath(QStringLiteral("device")).toStdString();
        std::string error;
        // The demo files that the pane must list later are created in this root. On failure,
        // `error` carries the reason into the test message.
        QVERIFY2(kvsim::PrepareDeviceRoot(root, true, error), error.c_str());
        kvsim::DeviceSimulator device(kvsim::SimConfig{.root = root});
        // The server exposes the simulated device on a pseudo-terminal. Its slave path becomes the
        // `pty` of the LE device below, which bridges the service to the simulator.
        kvsim::PtyDeviceServer server(device);
        QVERIFY(server.Start());

        bluezstandin::StandIn bluez;
        const std::string why = bluez.Start();
        if (!why.empty())
            QSKIP(("BlueZ stand-in not available: " + why).c_str());
        bluezstandin::DeviceSpec le;
        le.name = "KV-Proteus 77";
        le.address = "C0:00:00:00:00:77";
        le.classic = false;
        le.paired = true;
        le.proteus = true;
        le.pty = server.SlavePath();
        // Add returns the new device's path, and an empty path means the device was not
        // registered.
        QVERIFY(!bluez.Add(le).empty());

        SetProfileName(kOrganization, kProfileName);
        // The settings are cleared first, so values left by an earlier run cannot change which
        // port the explorer opens.
        QSettings().clear();
        // The port name is the LE device's name, so the explorer's connect goes to it by name with
        // a 1000 ms time-out.
        WriteProfileString(kSectionPort, kKeyPortName, QStringLiteral("KV-Proteus 77"));
        WriteProfileInt(kSectionPort, kKeyPortTimeout, 1000);
        CKVExplorerApp app;
        // A fixed 1280×1024 screen makes window placement independent of the machine running the
        // test.
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        CMainFrame *frame = app.MainFrame();
        auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
        QVERIFY(document);
        // Connecting is asynchronous, so the test then polls the document for up to 15 s.
        frame->RouteCommand(ID_CONNECT);
        QTRY_VERIFY_WITH_TIMEOUT(document->IsConnected(), 15000);
        auto *view = frame->GetDeviceFrame()->GetView();
        // The listing fills in after the connection, so it needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(view->topLevelItemCount() > 0, 5000);
        QStringList names;
        for (int row = 0; row < view->topLevelItemCount(); ++row)
            names.append(view->topLevelItem(row)->text(0));
        QVERIFY2(names.contains(QStringLiteral("Readme.txt")), qPrintable(names.join(',')));
        QVERIFY2(names.contains(QStringLiteral("Tags.csv")), qPrintable(names.join(',')));
        // The app exits first and closes its link while the StandIn and the pty server are still
        // running.
        app.ExitInstance();
        bluez.Stop();
        server.Stop();
    }
};

KV_GUI_TEST_MAIN(BluetoothLeExplorerTests)

#include "bluetooth_le_explorer_tests.moc"
