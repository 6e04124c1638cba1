// The port selection and device search dialogs against the real device
// library and the BlueZ stand-in: search, pair, list, remove.
#include "BluezStandIn.h"

#include "../ui_shared/GuiTestMain.h"

#include "devicelink/kvsdk.h"
#include "ui_shared/DeviceLibrary.h"
#include "ui_shared/DeviceSearchDlg.h"
#include "ui_shared/LePairingPin.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/PasswordStore.h"
#include "ui_shared/PortSelectDlg.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/StringTable.h"

#include <QApplication>
#include <QTest>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using bluezstandin::DeviceSpec;
using bluezstandin::StandIn;

namespace {

// Texts are in row order, so comparisons check the order too.
QStringList ListTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

QString SelectedText(const QListWidget *list)
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    // Empty when nothing is selected.
    return selected.isEmpty() ? QString() : selected.first()->text();
}

bool Paired(StandIn &bluez, const std::string &path)
{
    return StandIn::Result(bluez.Call("{\"op\": \"props\", \"path\": \"" + path + "\"}")).find("\"paired\": true") !=
           std::string::npos;
}

bool MessageShown(unsigned textId)
{
    // Looks among all top-level widgets for a visible message window showing that string in the
    // current language.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<CMessageWindow *>(widget);
        if (window && window->isVisible() && window->Text() == KVString(textId))
            return true;
    }
    return false;
}

// Short searches: a classic inquiry of one period and as long an LE scan.
DeviceSearchVariant QuickSearch()
{
    DeviceSearchVariant variant = DeviceSearchVariant::Explorer();
    // Only the search time differs from the Explorer defaults.
    variant.searchTimeMs = 1280;
    return variant;
}

} // namespace

class BluetoothDialogTests : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The global stores are replaced before each test, so no test sees another's password or
        // PIN. The stored password "8027" matches the PIN of the devices that are meant to pair.
        SetDeviceLibrary(nullptr);
        auto passwords = std::make_unique<CMemoryPasswordStore>();
        passwords->stored = QStringLiteral("8027");
        SetPasswordStore(std::move(passwords));
        auto pins = std::make_unique<CMemoryPasswordStore>();
        // Ownership moves to SetLePinStore; the test keeps the raw pointer to read what the dialog
        // stored.
        m_pins = pins.get();
        SetLePinStore(std::move(pins));
        const std::string why = m_bluez.Start();
        if (!why.empty())
            QSKIP(("BlueZ stand-in not available: " + why).c_str());
    }

    void cleanup()
    {
        m_bluez.Stop();
        SetLePinStore(nullptr);
        SetLePairingPin(nullptr);
    }

    // The search lists paired devices marked, then the found ones; pairing
    // the only new one closes the dialog with its name, and the password and
    // LE PIN are kept.
    void searchDialogPairsTheFoundDevice()
    {
        m_bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
        const std::string path = m_bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02", .pin = "8027"});
        // The expected list leaves "Phone" out.
        m_bluez.Add({.name = "Phone", .address = "00:11:22:33:44:03"});

        CDeviceSearchDlg dialog(QuickSearch());
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(ListTexts(dialog.List()), (QStringList{"RB-KV 1 *", "RB-KV 2"}), 20000);
        QCOMPARE(SelectedText(dialog.List()), QStringLiteral("RB-KV 2"));
        QVERIFY(dialog.ConnectButton()->isEnabled());

        dialog.ConnectButton()->click();
        // The check comes right after the click, so the test expects the pairing to be finished by
        // then.
        QVERIFY(Paired(m_bluez, path));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.ResultName(), QStringLiteral("RB-KV 2"));
        // After pairing a classic device, the LE PIN store holds the default PIN.
        QCOMPARE(m_pins->stored.value_or(QString()), kDefaultLePairingPin);
    }

    // With the only adapter switched off the search says so instead of
    // showing an empty list; once it is on, "Suchen" finds again.
    void searchDialogSaysThatBluetoothIsOff()
    {
        m_bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
        // The adapter is off before the dialog opens.
        m_bluez.Call("{\"op\": \"power\", \"powered\": false}");
        CDeviceSearchDlg dialog(QuickSearch());
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(MessageShown(IDS_BLUETOOTH_OFF), 5000);
        QCOMPARE(dialog.List()->count(), 0);
        QVERIFY(!dialog.ConnectButton()->isEnabled());
        // A count of 0 shows that no discovery was started while the adapter was off.
        QCOMPARE(StandIn::Result(m_bluez.Call("{\"op\": \"discoveries\"}")), std::string("0"));

        m_bluez.Call("{\"op\": \"power\", \"powered\": true}");
        // The search button, found by its object name.
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("button1024")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ListTexts(dialog.List()), QStringList{"RB-KV 1 *"}, 20000);
        dialog.reject();
    }

    // Without a Bluetooth service (or adapter) the search says that too.
    void searchDialogSaysThatBluetoothIsMissing()
    {
        // Stop also unsets the bus address, so the address pointing nowhere is set after it.
        m_bluez.Stop();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kv-no-bus", 1);
        CDeviceSearchDlg dialog(QuickSearch());
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(MessageShown(IDS_BLUETOOTH_MISSING), 5000);
        QCOMPARE(dialog.List()->count(), 0);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        dialog.reject();
    }

    // A wrong password leaves the device unpaired and its entry unmarked.
    void searchDialogWrongPasswordKeepsTheEntry()
    {
        // The device's PIN "1111" differs from the stored password "8027".
        const std::string path = m_bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02", .pin = "1111"});
        CDeviceSearchDlg dialog(QuickSearch());
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(ListTexts(dialog.List()), QStringList{"RB-KV 2"}, 20000);
        dialog.ConnectButton()->click();
        QVERIFY(!Paired(m_bluez, path));
        QVERIFY(dialog.isVisible());
        QCOMPARE(ListTexts(dialog.List()), QStringList{"RB-KV 2"});
        QVERIFY(dialog.ResultName().isEmpty());
    }

    // An LE device pairs with the PIN kept in the keyring, not the factory one.
    void searchDialogPairsAnLeDeviceWithTheStoredPin()
    {
        // The stored PIN matches the device's PIN, so pairing can only succeed with the stored
        // one.
        m_pins->stored = QStringLiteral("123456");
        const std::string path = m_bluez.Add(
            {.name = "KV-Proteus", .address = "C0:00:00:00:00:01", .classic = false, .pin = "123456", .proteus = true});
        CDeviceSearchDlg dialog(QuickSearch());
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(ListTexts(dialog.List()), QStringList{"KV-Proteus"}, 20000);
        dialog.ConnectButton()->click();
        QVERIFY(Paired(m_bluez, path));
        QCOMPARE(dialog.ResultName(), QStringLiteral("KV-Proteus"));
        QCOMPARE(m_pins->stored.value_or(QString()), QStringLiteral("123456"));
    }

    // Port selection: "Suchen" pairs a device that then shows selected in
    // the list; "Entfernen" removes the selected pairing.
    void portDialogSearchesListsAndRemoves()
    {
        m_bluez.Add({.name = "KV-LE 7", .address = "C0:00:00:00:00:01", .classic = false, .paired = true, .proteus = true});
        m_bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
        const std::string path = m_bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02", .pin = "8027"});

        PortSelectVariant variant = PortSelectVariant::Explorer();
        variant.search = QuickSearch();
        CPortSelectDlg dialog(variant);
        dialog.show();
        // Unticking the box leaves only Bluetooth entries, so the list compares exactly.
        if (dialog.ListComPortsBox()->isChecked())
            dialog.ListComPortsBox()->click();
        QCOMPARE(ListTexts(dialog.List()), (QStringList{"RB-KV 1", "KV-LE 7"}));

        bool searched = false;
        // The search dialog runs modally inside the click below. This callback checks every 20 ms
        // until the search dialog is the active modal widget and lists a device, then clicks its
        // connect button.
        std::function<void()> pairInSearch = [&] {
            auto *search = qobject_cast<CDeviceSearchDlg *>(QApplication::activeModalWidget());
            if (!search || search->List()->count() == 0) {
                QTimer::singleShot(20, &dialog, pairInSearch);
                return;
            }
            searched = true;
            search->ConnectButton()->click();
        };
        // It is scheduled before the click, since the click does not return while the search
        // dialog is open.
        QTimer::singleShot(0, &dialog, pairInSearch);
        dialog.SearchButton()->click();
        QVERIFY(searched);
        QVERIFY(Paired(m_bluez, path));
        // The newly paired classic device is listed after RB-KV 1 and before the LE device, and it
        // is selected.
        QCOMPARE(ListTexts(dialog.List()), (QStringList{"RB-KV 1", "RB-KV 2", "KV-LE 7"}));
        QCOMPARE(SelectedText(dialog.List()), QStringLiteral("RB-KV 2"));

        dialog.List()->setCurrentRow(0);
        // Row 0 is RB-KV 1. After it is removed, row 1 is KV-LE 7.
        dialog.RemoveButton()->click();
        QCOMPARE(ListTexts(dialog.List()), (QStringList{"RB-KV 2", "KV-LE 7"}));
        dialog.List()->setCurrentRow(1);
        dialog.RemoveButton()->click();
        QCOMPARE(ListTexts(dialog.List()), QStringList{"RB-KV 2"});
        dialog.reject();
    }

private:
    StandIn m_bluez;
    CMemoryPasswordStore *m_pins = nullptr;
};

KV_GUI_TEST_MAIN(BluetoothDialogTests)

#include "bluetooth_dialog_tests.moc"
