// Saves pictures of the port selection and device search dialogs, in the
// explorer's and the key writer's form, in German and in English, into the
// folder given as the first argument. Runs on the offscreen platform
// (scripts/screenshots.sh) against a device library in memory, so the lists
// show a few ports and devices; the settings go to a temporary folder.

#include "ui_shared/DeviceLibrary.h"
#include "ui_shared/DeviceSearchDlg.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/PasswordStore.h"
#include "ui_shared/PortSelectDlg.h"
#include "ui_shared/Profile.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/StringTable.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_folder;
int g_failures = 0;

void Save(QWidget *widget, const QString &name)
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

void CloseMessageWindows()
{
    CloseAllMessageWindows();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<CMessageWindow *>(widget))
            delete widget;
}

void ShootVariant(const PortSelectVariant &variant, const QString &suffix)
{
    CPortSelectDlg port(variant);
    port.show();
    Save(&port, QStringLiteral("port-select-") + suffix);
    port.reject();

    CDeviceSearchDlg search(variant.search);
    search.show();
    // The search that the dialog starts on showing.
    QCoreApplication::sendPostedEvents();
    Save(&search, QStringLiteral("device-search-") + suffix);
    search.reject();
    CloseMessageWindows();
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir configHome;
    if (!configHome.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QApplication application(argc, argv);
    SetProfileName(QStringLiteral("Qel Applikationen"), QStringLiteral("KV Dialog Screenshots"));
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_folder);

    CFakeDeviceLibrary library;
    library.serialPorts = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0 [KV USB]")};
    library.pairedDevices = {QStringLiteral("KV-Dadar 0815"), QStringLiteral("KV-Basic 4711")};
    library.searchAnswers = {{QStringLiteral("KV-Dadar 1201"), QStringLiteral("KV-Basic 3307")}};
    SetDeviceLibrary(&library);
    SetPasswordStore(std::make_unique<CMemoryPasswordStore>());
    WriteProfileInt(QStringLiteral("Port"), QStringLiteral("COMAktiv"), 1);
    WriteProfileString(QStringLiteral("Port"), QStringLiteral("Name"), QStringLiteral("/dev/ttyUSB0"));

    for (const bool english : {false, true}) {
        if (english) {
            int count = 0;
            const KVStringResource *english = SharedEnglishStrings(&count);
            CStringTable::Instance().AddBuiltIn(english, count);
        }
        const QString language = english ? QStringLiteral("en") : QStringLiteral("de");
        ShootVariant(PortSelectVariant::Explorer(), QStringLiteral("explorer-") + language);
        ShootVariant(PortSelectVariant::KeyWriter(), QStringLiteral("keywriter-") + language);

        // No serial port, an adapter plugged in without a driver.
        const QStringList ports = library.serialPorts;
        library.serialPorts.clear();
        library.unconfiguredDevices = KV_UNCONFIGURED_FTDI;
        library.bluetoothAdapter = false;
        {
            CPortSelectDlg port(PortSelectVariant::Explorer());
            port.show();
            Save(&port, QStringLiteral("port-select-no-driver-") + language);
            port.reject();
        }
        library.serialPorts = ports;
        library.unconfiguredDevices = 0;
        library.bluetoothAdapter = true;
    }
    SetDeviceLibrary(nullptr);
    return g_failures == 0 ? 0 : 1;
}
