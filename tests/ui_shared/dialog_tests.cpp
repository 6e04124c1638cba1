/*
 * Drives the shared port selection and device search dialogs against a fake device library, an
 * in-memory password store and a replaced message-box service, then checks what the dialogs list,
 * select, show and write to the settings. init gives every test a new fake library and password
 * store, cleared settings and a recording message-box hook; cleanup deletes leftover message
 * windows, unregisters and frees the library and restores the shell services, so no state passes
 * from one test to the next. A port selection opens its device search modally while showing, so
 * tests queue the handling of that search with OnNextModal before calling show(). The other
 * helpers read list texts and the current selection, and find message windows by their exact text
 * and duration.
 */
#include "GuiTestMain.h"

#include "ui_shared/DeviceLibrary.h"
#include "ui_shared/DeviceSearchDlg.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/PasswordStore.h"
#include "ui_shared/PortSelectDlg.h"
#include "ui_shared/Profile.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStyle>
#include <QTimer>

#include <QTemporaryDir>

#include <pty.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

// These declarations let both variant structs serve as QTest data columns and be read back with
// QFETCH.
Q_DECLARE_METATYPE(PortSelectVariant)
Q_DECLARE_METATYPE(DeviceSearchVariant)

namespace {

// Holds one call to the replaced messageBox service: the text and icon that would have been shown.
struct ShownBox {
    QString text;
    QMessageBox::Icon icon;
};

QStringList ListTexts(const QListWidget *list)
{
    // The texts come back in row order, so comparing against a list checks order as well as
    // content.
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

QString SelectedText(const QListWidget *list)
{
    // An empty string means no entry is selected; if several are selected, only the first one
    // counts.
    const QList<QListWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

// Every message window that exists (shown, or ended but not yet deleted).
QList<CMessageWindow *> MessageWindowsWith(const QString &text)
{
    // Matches on the window's whole text, so a message is found only by its exact wording in the
    // current language.
    QList<CMessageWindow *> windows;
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *window = qobject_cast<CMessageWindow *>(widget); window && window->Text() == text)
            windows.append(window);
    return windows;
}

bool ShowedMessage(unsigned textId, int durationMs)
{
    // True only if some window with this text has exactly this duration. For example,
    // searchEndsEarly asks whether the no-device text was shown for 5000 ms.
    for (CMessageWindow *window : MessageWindowsWith(KVString(textId)))
        if (window->Duration() == durationMs)
            return true;
    return false;
}

// Runs action on the next modal dialog of type T, from inside its own event
// loop, once the events the dialog posted to itself on showing have run.
template <typename T>
void OnNextModal(std::function<void(T *)> action, int attempts = 1000)
{
    // Each try is a zero-time timer, so it runs only once the event loop turns. That is inside the
    // nested loop of a modal dialog that is already open, which lets the action inspect the dialog
    // and close it.
    QTimer::singleShot(0, qApp, [action, attempts] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            QCoreApplication::sendPostedEvents();
            action(dialog);
        } else if (attempts > 0) {
            // Until a modal of type T is active, the watcher queues itself again, at most 1000
            // more times, and then stops without a sound; the test's own QTRY or check fails after
            // that.
            OnNextModal<T>(action, attempts - 1);
        }
    });
}

} // namespace

class DialogTests : public QObject
{
    Q_OBJECT

private:
    // Owned by the test: created in init, unregistered and deleted in cleanup.
    CFakeDeviceLibrary *m_library = nullptr;
    // The pointer is taken before the store is handed over with std::move, so tests can still set
    // and read its fields after registration.
    CMemoryPasswordStore *m_store = nullptr;
    QList<ShownBox> m_boxes;

    // An invalid QVariant here means the key was never written.
    QVariant Setting(const QString &key) const { return QSettings().value(key); }

private slots:
    void initTestCase()
    {
        // Set once for the whole run, so QSettings() in these tests refers to the same store the
        // dialogs write to.
        SetProfileName(QStringLiteral("Qel Applikationen"), QStringLiteral("KV Dialog Tests"));
    }

    void init()
    {
        // Clearing the settings makes every test a first start unless it writes settings of its
        // own.
        QSettings().clear();
        m_library = new CFakeDeviceLibrary;
        SetDeviceLibrary(m_library);
        auto store = std::make_unique<CMemoryPasswordStore>();
        m_store = store.get();
        SetPasswordStore(std::move(store));
        m_boxes.clear();
        // Boxes are recorded instead of shown, so no test waits on a modal box; tests check
        // m_boxes for the text of each refusal.
        Shell().messageBox = [this](QWidget *, const QString &text, QMessageBox::Icon icon) {
            m_boxes.append({text, icon});
        };
    }

    void cleanup()
    {
        CloseAllMessageWindows();
        // The key writer's message windows belong to no list.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<CMessageWindow *>(widget))
                delete widget;
        // The library is unregistered before it is deleted, so nothing can reach the freed object
        // through the registration.
        SetDeviceLibrary(nullptr);
        delete m_library;
        m_library = nullptr;
        ResetShellServices();
    }

    // ---- Port selection -------------------------------------------------

    void firstStartOpensTheSearch_data()
    {
        // Each row gives a variant, the timeout text shown on a first start, the buffer size
        // passed when listing paired devices, and the search time of the search that opens.
        QTest::addColumn<PortSelectVariant>("variant");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<int>("searchTime");
        QTest::newRow("explorer") << PortSelectVariant::Explorer() << QStringLiteral("5000") << 1024 << 4000;
        QTest::newRow("key writer") << PortSelectVariant::KeyWriter() << QStringLiteral("500") << 255 << 5000;
    }

    void firstStartOpensTheSearch()
    {
        QFETCH(PortSelectVariant, variant);
        QFETCH(QString, timeout);
        QFETCH(int, bufferSize);
        QFETCH(int, searchTime);
        // A serial port exists, but the box is clear on a first start.
        m_library->serialPorts = {QStringLiteral("/dev/ttyUSB0")};

        CPortSelectDlg dialog(variant);
        // No timeout is stored yet, so the value the dialog shows comes from the variant and not
        // from the settings.
        QVERIFY(!Setting(QStringLiteral("Port/Timeout")).isValid());
        bool searched = false;
        // Queued before show(), so the watcher is already running when the dialog opens its search
        // from inside show().
        OnNextModal<CDeviceSearchDlg>([&](CDeviceSearchDlg *search) {
            searched = true;
            QCOMPARE(search->Variant().searchTimeMs, searchTime);
            search->reject();
        });
        dialog.show();
        QCOMPARE(dialog.TimeoutEdit()->text(), timeout);
        QVERIFY(!dialog.ListComPortsBox()->isChecked());
        QCOMPARE(dialog.List()->count(), 0);
        QTRY_VERIFY(searched);
        // With the box clear, serial ports are never asked for; paired devices are listed once,
        // with the variant's buffer size.
        QVERIFY(m_library->serialListSizes.isEmpty());
        QVERIFY(!m_library->pairedListSizes.isEmpty());
        QCOMPARE(m_library->pairedListSizes.first(), bufferSize);
    }

    void firstStartWithoutBluetoothListsTheSerialPorts()
    {
        // Regression: a PC without Bluetooth started with an empty list and
        // a search that could find nothing and said nothing.
        m_library->bluetoothAdapter = false;
        m_library->serialPorts = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0 [KV Adapter]")};
        bool searched = false;
        OnNextModal<CDeviceSearchDlg>([&](CDeviceSearchDlg *search) {
            searched = true;
            search->reject();
        });
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        // Without a Bluetooth adapter the box starts checked, the serial ports are listed, and no
        // search opens.
        QVERIFY(dialog.ListComPortsBox()->isChecked());
        QCOMPARE(ListTexts(dialog.List()), m_library->serialPorts);
        // The wait gives a queued search a chance to open; searched staying false shows that none
        // was queued.
        QTest::qWait(50);
        QVERIFY(!searched);
        QCOMPARE(dialog.StatusLine()->text(), QString());
        // A stored choice of the box is the user's.
        dialog.reject();
        // A stored 0 overrides the missing adapter: the box stays clear, nothing is listed, and
        // the status line reports that nothing was found.
        WriteProfileInt(QStringLiteral("Port"), QStringLiteral("COMAktiv"), 0);
        CPortSelectDlg again(PortSelectVariant::Explorer());
        again.show();
        QVERIFY(!again.ListComPortsBox()->isChecked());
        QCOMPARE(again.StatusLine()->text(), KVString(IDS_PORT_SELECT_NOTHING_FOUND));
        QTest::qWait(50);
        QVERIFY(!searched);
    }

    void adapterWithoutDriverIsNamedInTheStatusLine_data()
    {
        QTest::addColumn<QStringList>("serialPorts");
        QTest::addColumn<int>("unconfigured");
        QTest::addColumn<int>("text");
        // A text of 0 in these rows means an empty status line. The unconfigured value matters
        // only when no serial port is listed.
        QTest::newRow("no port, an adapter without driver") << QStringList() << int(KV_UNCONFIGURED_FTDI)
                                                            << int(IDS_PORT_SELECT_ADAPTER_NO_DRIVER);
        QTest::newRow("no port, no such adapter") << QStringList() << 0 << int(IDS_PORT_SELECT_NOTHING_FOUND);
        QTest::newRow("a port listed: no hint") << QStringList{QStringLiteral("/dev/ttyUSB0")}
                                                << int(KV_UNCONFIGURED_VIRTUAL_COM) << 0;
    }

    void adapterWithoutDriverIsNamedInTheStatusLine()
    {
        QFETCH(QStringList, serialPorts);
        QFETCH(int, unconfigured);
        QFETCH(int, text);
        m_library->bluetoothAdapter = false;
        m_library->serialPorts = serialPorts;
        m_library->unconfiguredDevices = unconfigured;
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.StatusLine()->text(), text ? KVString(unsigned(text)) : QString());
        // The hint is a line of the dialog, not a window of its own.
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY(window == &dialog || !window->isVisible());
    }

    void searchThatFindsNothingSaysSo()
    {
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        bool searched = false;
        OnNextModal<CDeviceSearchDlg>([&](CDeviceSearchDlg *search) {
            searched = true;
            search->reject();
        });
        dialog.show();
        QTRY_VERIFY(searched);
        // The status line is set only after the search closes, which is why both checks here wait
        // and retry.
        QTRY_COMPARE(dialog.StatusLine()->text(), KVString(IDS_PORT_SELECT_NOTHING_FOUND));
        // Once something is listed the line goes.
        m_library->serialPorts = {QStringLiteral("/dev/ttyUSB0")};
        // The click lands at x 5 at mid height, on the box's check indicator, which toggles the
        // box and refills the list.
        QTest::mouseClick(dialog.ListComPortsBox(), Qt::LeftButton, {}, QPoint(5, dialog.ListComPortsBox()->height() / 2));
        QCOMPARE(dialog.List()->count(), 1);
        QCOMPARE(dialog.StatusLine()->text(), QString());
    }

    void typedPortNameIsCheckedOnOk_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // empty: refused, the dialog stays open
        QTest::newRow("a pseudo-terminal") << "<pty>" << "<pty>";
        QTest::newRow("a link to it outside /dev: its terminal") << "<link>" << "<pty>";
        QTest::newRow("a Bluetooth device name") << "KV-Lager 2" << "KV-Lager 2";
        QTest::newRow("a character device that is no terminal") << "/dev/null" << "";
        QTest::newRow("a port that does not exist") << "/dev/ttyKEIN0" << "";
        QTest::newRow("a link to no terminal") << "<file>" << "";
        // Network ports are stored as typed; "COM" in a host name does not
        // make them serial.
        QTest::newRow("rfc2217 to a host") << "rfc2217://COMSERVER:4001" << "rfc2217://COMSERVER:4001";
        QTest::newRow("socket to IPv6 with an address") << "socket://[::1]:7000:2" << "socket://[::1]:7000:2";
        QTest::newRow("network port without its port") << "socket://192.168.1.20" << "";
        QTest::newRow("network port 0") << "rfc2217://host:0" << "";
        QTest::newRow("IPv6 without brackets") << "socket://::1:7000" << "";
    }

    void typedPortNameIsCheckedOnOk()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        int master = -1, slave = -1;
        char name[256] = {};
        // openpty provides a real terminal device. The guard closes both ends on every exit,
        // including a failed QVERIFY.
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        auto closePty = qScopeGuard([&] {
            ::close(master);
            ::close(slave);
        });
        QTemporaryDir folder;
        const QString pty = QString::fromLocal8Bit(name);
        // The link sits in a temporary folder outside /dev, so it can be accepted only after it is
        // resolved to its target.
        QVERIFY(QFile::link(pty, folder.filePath(QStringLiteral("kvport"))));
        QFile plain(folder.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(plain.fileName(), folder.filePath(QStringLiteral("plainlink"))));
        // Takes the text by value, so the fetched row data is copied before the replacements are
        // made.
        const auto resolve = [&](QString text) {
            return text.replace(QLatin1String("<pty>"), pty)
                .replace(QLatin1String("<link>"), folder.filePath(QStringLiteral("kvport")))
                .replace(QLatin1String("<file>"), folder.filePath(QStringLiteral("plainlink")));
        };
        typed = resolve(typed);
        stored = resolve(stored);
        // The stored name is also a paired device, so the dialog opens with it in the name field
        // and selected in the list.
        WriteProfileString(QStringLiteral("Port"), QStringLiteral("Name"), QStringLiteral("KV-Alt"));
        m_library->pairedDevices = {QStringLiteral("KV-Alt")};

        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.NameEdit()->text(), QStringLiteral("KV-Alt"));
        // The user types (or pastes) the name over the stored one.
        dialog.NameEdit()->selectAll();
        QTest::keyClicks(dialog.NameEdit(), typed);
        // Typing over the name clears the list selection, so OK must check the typed text itself.
        QCOMPARE(SelectedText(dialog.List()), QString());
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        // An empty expected value means refusal: the dialog stays open, exactly one box starts
        // with the typed text, and the stored name stays KV-Alt.
        if (stored.isEmpty()) {
            QVERIFY(dialog.isVisible());
            QCOMPARE(m_boxes.size(), 1);
            QVERIFY2(m_boxes.first().text.startsWith(typed), qPrintable(m_boxes.first().text));
            QCOMPARE(Setting(QStringLiteral("Port/Name")).toString(), QStringLiteral("KV-Alt"));
        } else {
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(m_boxes.isEmpty());
            QCOMPARE(dialog.PortName(), stored);
            QCOMPARE(Setting(QStringLiteral("Port/Name")).toString(), stored);
        }
    }

    void selectingAnEntryFillsTheName()
    {
        m_library->pairedDevices = {QStringLiteral("KV-1"), QStringLiteral("KV-2")};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Clicks the centre of the second row, in viewport coordinates, as a user would.
        QTest::mouseClick(dialog.List()->viewport(), Qt::LeftButton, {},
                          dialog.List()->visualItemRect(dialog.List()->item(1)).center());
        QCOMPARE(dialog.NameEdit()->text(), QStringLiteral("KV-2"));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(Setting(QStringLiteral("Port/Name")).toString(), QStringLiteral("KV-2"));
    }

    // A long entry shows whole in the list and, once chosen, in the name
    // field: the dialog grows for it.
    void longNamesShowWhole_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("name");
        QTest::newRow("serial port with its label") << true << "/dev/ttyUSB0 [KV-Dadar USB Adapter]";
        QTest::newRow("paired device") << false << "KV-Dadar 0815 Lager Nord, Tor 3";
    }

    void longNamesShowWhole()
    {
        QFETCH(bool, serial);
        QFETCH(QString, name);
        // The box setting is written directly, so the long name is listed as a serial port when
        // serial is true and as a paired device otherwise.
        QSettings().setValue(QStringLiteral("Port/COMAktiv"), serial ? 1 : 0);
        const QStringList names{QStringLiteral("KV-1"), name};
        if (serial)
            m_library->serialPorts = names;
        else
            m_library->pairedDevices = names;
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget *list = dialog.List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(dialog.NameEdit()->text(), name);
        // Gives a queued resize time to run before the widths are measured.
        QTest::qWait(20);
        // Allows for the focus frame margin plus one pixel on each side. For example, a margin of
        // 1 gives 2 * (1 + 1) = 4 px in addition to the text width.
        const int listMargins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        QVERIFY2(list->fontMetrics().horizontalAdvance(name) + listMargins <= list->viewport()->width(),
                 qPrintable(QStringLiteral("list %1 px").arg(list->viewport()->width())));
        // The edit's frame and its inner margin of two pixels either side.
        QLineEdit *edit = dialog.NameEdit();
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        // For example, a frame of 2 px requires the text width plus 2 * (2 + 2) = 8 px.
        QVERIFY2(edit->fontMetrics().horizontalAdvance(name) + 2 * (frame + 2) <= edit->width(),
                 qPrintable(QStringLiteral("edit %1 px").arg(edit->width())));
        QVERIFY(dialog.rect().contains(edit->geometry()) && dialog.rect().contains(list->geometry()));
    }

    void storedTimeoutIsRepairedOnConstruction_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        // Values below 500, 0 included, are raised to 500 as soon as the dialog is constructed. A
        // value above the upper limit is kept until OK checks it.
        QTest::newRow("100 becomes 500") << 100 << 500;
        QTest::newRow("0 becomes 500") << 0 << 500;
        QTest::newRow("499 becomes 500") << 499 << 500;
        QTest::newRow("500 stays") << 500 << 500;
        QTest::newRow("300001 waits for the check on OK") << 300001 << 300001;
    }

    void storedTimeoutIsRepairedOnConstruction()
    {
        QFETCH(int, stored);
        QFETCH(int, expected);
        WriteProfileInt(QStringLiteral("Port"), QStringLiteral("Timeout"), stored);
        // Only constructed, never shown: the repair and the write happen in the constructor.
        CPortSelectDlg dialog(PortSelectVariant::KeyWriter());
        // Stored before the dialog is shown, for programs that never show it.
        QCOMPARE(Setting(QStringLiteral("Port/Timeout")).toInt(), expected);
        QCOMPARE(dialog.Timeout(), quint32(expected));
    }

    void timeoutIsCheckedOnOk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        // Accepted values run from 500 to 300000 inclusive; each row tests one side of a limit. An
        // empty field gets a message of its own.
        const QString range = QStringLiteral("Geben Sie eine ganze Zahl zwischen 500 und 300000 ein.");
        QTest::newRow("499") << QStringLiteral("499") << false << range;
        QTest::newRow("500") << QStringLiteral("500") << true << QString();
        QTest::newRow("300000") << QStringLiteral("300000") << true << QString();
        QTest::newRow("300001") << QStringLiteral("300001") << false << range;
        QTest::newRow("beyond 32 bits") << QStringLiteral("4294967796") << false << range;
        QTest::newRow("empty") << QString() << false << QStringLiteral("Geben Sie eine positive ganze Zahl ein.");
    }

    void timeoutIsCheckedOnOk()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        m_library->pairedDevices = {QStringLiteral("KV-1")};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        dialog.TimeoutEdit()->setText(text);
        // click() runs the OK handling at once, so the result can be checked on the very next
        // line.
        dialog.OkButton()->click();

        QCOMPARE(dialog.isVisible(), !accepted);
        QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        if (accepted) {
            QVERIFY(m_boxes.isEmpty());
            QCOMPARE(Setting(QStringLiteral("Port/Timeout")).toString(), text);
        } else {
            QCOMPARE(m_boxes.size(), 1);
            QCOMPARE(m_boxes.first().text, message);
            // On refusal nothing is written, not even the name, and the result stays Rejected
            // because the dialog was never accepted.
            QVERIFY(!Setting(QStringLiteral("Port/Timeout")).isValid());
            QVERIFY(!Setting(QStringLiteral("Port/Name")).isValid());
        }
    }

    void closingWritesTheSettings_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("selectRow");
        QTest::addColumn<QString>("name");
        // selectRow -1 leaves the list without a current entry, so OK keeps the name already
        // stored.
        QTest::newRow("OK with an entry stores its name") << true << 1 << QStringLiteral("KV-2");
        QTest::newRow("OK without an entry keeps the stored name") << true << -1 << QStringLiteral("KV-Alt");
        QTest::newRow("cancel stores nothing") << false << 1 << QStringLiteral("KV-Alt");
    }

    void closingWritesTheSettings()
    {
        QFETCH(bool, ok);
        QFETCH(int, selectRow);
        QFETCH(QString, name);
        WriteProfileString(QStringLiteral("Port"), QStringLiteral("Name"), QStringLiteral("KV-Alt"));
        m_library->pairedDevices = {QStringLiteral("KV-1"), QStringLiteral("KV-2")};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        // The stored KV-Alt is not among the entries, so nothing starts out selected.
        QCOMPARE(SelectedText(dialog.List()), QString());
        dialog.TimeoutEdit()->setText(QStringLiteral("1500"));
        // The box refills the list, so the entry is chosen after it.
        dialog.ListComPortsBox()->click();
        if (selectRow >= 0)
            dialog.List()->setCurrentRow(selectRow);
        (ok ? dialog.OkButton() : dialog.CancelButton())->click();

        QCOMPARE(Setting(QStringLiteral("Port/Name")).toString(), name);
        QCOMPARE(dialog.PortName(), name);
        // Cancel writes neither key. OK writes the timeout 1500 and the COMAktiv value 1 set by
        // the box click.
        QCOMPARE(Setting(QStringLiteral("Port/Timeout")).isValid(), ok);
        QCOMPARE(Setting(QStringLiteral("Port/COMAktiv")).isValid(), ok);
        if (ok) {
            QCOMPARE(Setting(QStringLiteral("Port/Timeout")).toInt(), 1500);
            QCOMPARE(Setting(QStringLiteral("Port/COMAktiv")).toInt(), 1);
        }
    }

    void fillListsPortsThenPairedDevices_data()
    {
        QTest::addColumn<bool>("listPorts");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("selected");
        // Serial ports come first, with their device prefix dropped, followed by the paired
        // devices. The first entry that begins with the stored name, ignoring case, is selected;
        // for example, "kv-dadar" selects "KV-Dadar 7".
        const QStringList ports = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0 [KV USB]")};
        QTest::newRow("a bare port name selects its labelled entry")
            << true << ports << QStringLiteral("/dev/ttyUSB0")
            << QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0 [KV USB]"), QStringLiteral("KV-Dadar 7")}
            << QStringLiteral("/dev/ttyUSB0 [KV USB]");
        QTest::newRow("the match ignores case")
            << true << ports << QStringLiteral("kv-dadar")
            << QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0 [KV USB]"), QStringLiteral("KV-Dadar 7")}
            << QStringLiteral("KV-Dadar 7");
        QTest::newRow("box clear: paired devices only, nothing matches")
            << false << ports << QStringLiteral("/dev/ttyUSB0") << QStringList{QStringLiteral("KV-Dadar 7")} << QString();
        QTest::newRow("the device prefix is dropped")
            << true << QStringList{QStringLiteral("\\\\.\\COM3")} << QStringLiteral("COM3")
            << QStringList{QStringLiteral("COM3"), QStringLiteral("KV-Dadar 7")} << QStringLiteral("COM3");
        QTest::newRow("an empty stored name begins every entry")
            << true << ports << QString()
            << QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0 [KV USB]"), QStringLiteral("KV-Dadar 7")}
            << QStringLiteral("/dev/ttyS0");
    }

    void fillListsPortsThenPairedDevices()
    {
        QFETCH(bool, listPorts);
        QFETCH(QStringList, ports);
        QFETCH(QString, storedName);
        QFETCH(QStringList, entries);
        QFETCH(QString, selected);
        WriteProfileInt(QStringLiteral("Port"), QStringLiteral("COMAktiv"), listPorts ? 1 : 0);
        WriteProfileString(QStringLiteral("Port"), QStringLiteral("Name"), storedName);
        m_library->serialPorts = ports;
        m_library->pairedDevices = {QStringLiteral("KV-Dadar 7")};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        QCOMPARE(ListTexts(dialog.List()), entries);
        QCOMPARE(SelectedText(dialog.List()), selected);
        // Remove is enabled only while an entry is selected.
        QCOMPARE(dialog.RemoveButton()->isEnabled(), !selected.isEmpty());
    }

    void removeUnpairsOrTellsWhy_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QStringList>("entriesAfter");
        QTest::addColumn<bool>("message");
        // Removing a serial port leaves the list as it was and shows a message for 2000 ms;
        // removing a paired device takes it out of the list.
        QTest::newRow("a serial port cannot be removed: 150 for 2 s")
            << QStringLiteral("/dev/ttyUSB0")
            << QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("KV-1"), QStringLiteral("KV-2")} << true;
        QTest::newRow("a paired device goes away")
            << QStringLiteral("KV-2") << QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("KV-1")} << false;
    }

    void removeUnpairsOrTellsWhy()
    {
        QFETCH(QString, storedName);
        QFETCH(QStringList, entriesAfter);
        QFETCH(bool, message);
        WriteProfileInt(QStringLiteral("Port"), QStringLiteral("COMAktiv"), 1);
        WriteProfileString(QStringLiteral("Port"), QStringLiteral("Name"), storedName);
        m_library->serialPorts = {QStringLiteral("/dev/ttyUSB0")};
        m_library->pairedDevices = {QStringLiteral("KV-1"), QStringLiteral("KV-2")};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        dialog.RemoveButton()->click();

        // The library is asked to remove the stored name in both cases; only the list and the
        // message differ.
        QCOMPARE(m_library->removeCalls, QStringList{storedName});
        QCOMPARE(ListTexts(dialog.List()), entriesAfter);
        const QList<CMessageWindow *> shown = MessageWindowsWith(QStringLiteral("Kein KV Gerät gefunden"));
        QCOMPARE(shown.size(), message ? 1 : 0);
        if (message) {
            QCOMPARE(shown.first()->Duration(), 2000);
            QCOMPARE(shown.first()->parentWidget(), &dialog);
        }
    }

    void comPortsBoxRefillsTheList_data()
    {
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("boxes");
        // A time-out of 12 is invalid: the click is refused with one box, and the list keeps only
        // the paired device.
        QTest::newRow("ports are added")
            << QStringLiteral("500") << QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("KV-1")} << 0;
        QTest::newRow("an invalid time-out keeps the old switch")
            << QStringLiteral("12") << QStringList{QStringLiteral("KV-1")} << 1;
    }

    void comPortsBoxRefillsTheList()
    {
        QFETCH(QString, timeout);
        QFETCH(QStringList, entries);
        QFETCH(int, boxes);
        m_library->serialPorts = {QStringLiteral("/dev/ttyS0")};
        m_library->pairedDevices = {QStringLiteral("KV-1")};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        QCOMPARE(ListTexts(dialog.List()), QStringList{QStringLiteral("KV-1")});
        dialog.TimeoutEdit()->setText(timeout);
        dialog.ListComPortsBox()->click();
        QCOMPARE(ListTexts(dialog.List()), entries);
        QCOMPARE(m_boxes.size(), boxes);
    }

    void portArrivalRefillsOnTheDialogsThread()
    {
        WriteProfileInt(QStringLiteral("Port"), QStringLiteral("COMAktiv"), 1);
        m_library->pairedDevices = {QStringLiteral("KV-1")};
        bool offThread = false;
        // Records whether the library was ever asked for ports from a thread other than the GUI
        // thread.
        m_library->onListSerialPorts = [&] { offThread |= QThread::currentThread() != qApp->thread(); };
        auto *dialog = new CPortSelectDlg(PortSelectVariant::Explorer());
        dialog->show();
        QVERIFY(m_library->WatchRunning());

        m_library->serialPorts = {QStringLiteral("/dev/ttyUSB1")};
        // The event is fired from a plain thread and joined. The refill then has to arrive on the
        // dialog's thread, which is why QTRY waits for it.
        std::thread arrival([this] { m_library->FirePortEvent(true, QStringLiteral("/dev/ttyUSB1")); });
        arrival.join();
        QTRY_COMPARE(ListTexts(dialog->List()), (QStringList{QStringLiteral("/dev/ttyUSB1"), QStringLiteral("KV-1")}));

        m_library->serialPorts.clear();
        std::thread removal([this] { m_library->FirePortEvent(false, QStringLiteral("/dev/ttyUSB1")); });
        removal.join();
        QTRY_COMPARE(ListTexts(dialog->List()), QStringList{QStringLiteral("KV-1")});
        QVERIFY(!offThread);

        // Deleting the dialog ends the watch it started when shown; exactly one watch was stopped.
        delete dialog;
        QVERIFY(!m_library->WatchRunning());
        QCOMPARE(m_library->StoppedWatches().size(), 1);
    }

    void portEventDuringAFillIsDropped()
    {
        // Regression: an event handled while the library lists the ports
        // (events are dispatched during its calls) must not start a second
        // fill inside the first.
        WriteProfileInt(QStringLiteral("Port"), QStringLiteral("COMAktiv"), 1);
        m_library->pairedDevices = {QStringLiteral("KV-1")};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        dialog.show();
        const qsizetype fillsBefore = m_library->serialListSizes.size();

        bool fired = false;
        // On the first listing only, a second port event is fired and its events are processed
        // from inside the library call. This builds the nested case the dialog must not follow.
        m_library->onListSerialPorts = [&] {
            if (fired)
                return;
            fired = true;
            m_library->FirePortEvent(true, QStringLiteral("/dev/ttyUSB2"));
            QCoreApplication::processEvents();
        };
        m_library->FirePortEvent(true, QStringLiteral("/dev/ttyUSB1"));
        QTRY_VERIFY(fired);
        QCoreApplication::processEvents();
        // deepestList stays 1 and exactly one fill was added, so the event raised during the fill
        // started none.
        QCOMPARE(m_library->deepestList, 1);
        QCOMPARE(m_library->serialListSizes.size(), fillsBefore + 1);
    }

    void devicePairedInTheSearchBecomesThePort()
    {
        m_library->searchAnswers = {{QStringLiteral("KV-Neu")}};
        CPortSelectDlg dialog(PortSelectVariant::Explorer());
        // The search that the dialog opens while showing finds KV-Neu. Connect pairs it, and since
        // it is the only unmarked entry, the search closes.
        OnNextModal<CDeviceSearchDlg>([](CDeviceSearchDlg *search) {
            QCOMPARE(ListTexts(search->List()), QStringList{QStringLiteral("KV-Neu")});
            search->ConnectButton()->click();
        });
        dialog.show();
        QTRY_COMPARE(SelectedText(dialog.List()), QStringLiteral("KV-Neu"));
        QCOMPARE(m_library->pairCalls.size(), 1);
        // With nothing stored, the password shown and written to the store is 8027.
        QCOMPARE(m_store->stored, std::optional<QString>(QStringLiteral("8027")));
        dialog.OkButton()->click();
        QCOMPARE(Setting(QStringLiteral("Port/Name")).toString(), QStringLiteral("KV-Neu"));
    }

    // ---- Device search --------------------------------------------------

    void searchWithoutNewDevicesTriesThreeTimes_data()
    {
        QTest::addColumn<DeviceSearchVariant>("variant");
        QTest::addColumn<int>("bufferSize");
        QTest::newRow("explorer") << DeviceSearchVariant::Explorer() << 1024;
        QTest::newRow("key writer") << DeviceSearchVariant::KeyWriter() << 255;
    }

    void searchWithoutNewDevicesTriesThreeTimes()
    {
        QFETCH(DeviceSearchVariant, variant);
        QFETCH(int, bufferSize);
        m_library->pairedDevices = {QStringLiteral("KV-A")};
        CDeviceSearchDlg dialog(variant);
        // Called directly on a dialog that is not shown; the whole search has finished when
        // OnSearch returns.
        dialog.OnSearch();

        // A device that is already paired appears with the " *" mark and is not selected.
        QCOMPARE(ListTexts(dialog.List()), QStringList{QStringLiteral("KV-A *")});
        // With no new device, the search runs three times, each with the variant's search time.
        QCOMPARE(m_library->searchTimeouts, QList<int>(3, variant.searchTimeMs));
        QCOMPARE(m_library->pairedListSizes, QList<int>{bufferSize});
        QVERIFY(!dialog.ConnectButton()->isEnabled());
        QCOMPARE(SelectedText(dialog.List()), QString());
        // "Liste laden" was up for the search and is gone afterwards.
        const QList<CMessageWindow *> loading = MessageWindowsWith(KVString(variant.loadingTextId));
        QCOMPARE(loading.size(), 1);
        QCOMPARE(loading.first()->Duration(), variant.loadingTextMs);
        QVERIFY(!loading.first()->isVisible());
    }

    void searchEndsEarly_data()
    {
        QTest::addColumn<QList<QStringList>>("answers");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("searches");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("selected");
        // The rows show the search stopping early: once a new device appears, when a paired device
        // is found again (it is not listed twice), and after a failure (-1).
        QTest::newRow("a new device ends the search")
            << QList<QStringList>{{}, {QStringLiteral("KV-B")}} << 0 << 2
            << QStringList{QStringLiteral("KV-A *"), QStringLiteral("KV-B")} << QStringLiteral("KV-B");
        QTest::newRow("a paired device found again is not listed twice")
            << QList<QStringList>{{QStringLiteral("KV-A"), QStringLiteral("KV-B")}} << 0 << 1
            << QStringList{QStringLiteral("KV-A *"), QStringLiteral("KV-B")} << QStringLiteral("KV-B");
        QTest::newRow("a failed search: 150 for 5 s, no second try")
            << QList<QStringList>{} << -1 << 1 << QStringList{QStringLiteral("KV-A *")} << QString();
    }

    void searchEndsEarly()
    {
        QFETCH(QList<QStringList>, answers);
        QFETCH(int, failure);
        QFETCH(int, searches);
        QFETCH(QStringList, entries);
        QFETCH(QString, selected);
        m_library->pairedDevices = {QStringLiteral("KV-A")};
        m_library->searchAnswers = answers;
        m_library->searchFailure = failure;
        CDeviceSearchDlg dialog(DeviceSearchVariant::Explorer());
        dialog.OnSearch();

        QCOMPARE(m_library->searchTimeouts.size(), searches);
        QCOMPARE(ListTexts(dialog.List()), entries);
        QCOMPARE(SelectedText(dialog.List()), selected);
        QCOMPARE(dialog.ConnectButton()->isEnabled(), !selected.isEmpty());
        // The no-device message, shown for 5000 ms, appears only when the search failed.
        QCOMPARE(ShowedMessage(IDS_NO_DEVICE_FOUND, 5000), failure < 0);
    }

    void selectingAMarkedEntryDisablesConnect()
    {
        m_library->pairedDevices = {QStringLiteral("KV-P")};
        m_library->searchAnswers = {{QStringLiteral("KV-A")}};
        CDeviceSearchDlg dialog(DeviceSearchVariant::Explorer());
        dialog.OnSearch();
        // After the search the new device is selected, so Connect is on; the marked row turns it
        // off.
        QVERIFY(dialog.ConnectButton()->isEnabled());
        dialog.List()->setCurrentRow(0);
        QVERIFY(!dialog.ConnectButton()->isEnabled());
        dialog.List()->setCurrentRow(1);
        QVERIFY(dialog.ConnectButton()->isEnabled());
    }

    void pairing_data()
    {
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<int>("selectRow");
        QTest::addColumn<int>("pairResult");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("resultName");
        QTest::addColumn<unsigned>("message");
        const QStringList two = {QStringLiteral("KV-A"), QStringLiteral("KV-B")};
        // A device paired successfully is marked and the next unmarked entry is selected. When no
        // unmarked entry is left, the dialog closes with OK.
        QTest::newRow("first of two: marked, the second is next")
            << two << 1 << 0 << QStringList{QStringLiteral("KV-P *"), QStringLiteral("KV-A *"), QStringLiteral("KV-B")}
            << 2 << false << QStringLiteral("KV-A") << unsigned(IDS_DEVICE_PAIRED);
        QTest::newRow("the only unmarked one: the dialog closes with OK")
            << QStringList{QStringLiteral("KV-A")} << 1 << 0
            << QStringList{QStringLiteral("KV-P *"), QStringLiteral("KV-A *")} << 1 << true << QStringLiteral("KV-A")
            << unsigned(IDS_DEVICE_PAIRED);
        // Every failure leaves the entry unmarked and selects the first unmarked row. Which
        // message is shown depends on the result: -1, -2 and -3 each have their own, and any other
        // value, positive ones included, gets the general pairing-failed text.
        QTest::newRow("refused (-1): 150, unmarked, first unmarked selected")
            << two << 2 << -1 << QStringList{QStringLiteral("KV-P *"), QStringLiteral("KV-A"), QStringLiteral("KV-B")}
            << 1 << false << QString() << unsigned(IDS_NO_DEVICE_FOUND);
        QTest::newRow("-2: helper missing")
            << two << 1 << -2 << QStringList{QStringLiteral("KV-P *"), QStringLiteral("KV-A"), QStringLiteral("KV-B")}
            << 1 << false << QString() << unsigned(IDS_HELPER_MISSING);
        QTest::newRow("-3: helper function missing")
            << two << 1 << -3 << QStringList{QStringLiteral("KV-P *"), QStringLiteral("KV-A"), QStringLiteral("KV-B")}
            << 1 << false << QString() << unsigned(IDS_HELPER_FUNCTION_MISSING);
        QTest::newRow("any other failure: 148")
            << two << 1 << -7 << QStringList{QStringLiteral("KV-P *"), QStringLiteral("KV-A"), QStringLiteral("KV-B")}
            << 1 << false << QString() << unsigned(IDS_PAIRING_FAILED);
        QTest::newRow("a positive result is a failure too")
            << two << 1 << 2 << QStringList{QStringLiteral("KV-P *"), QStringLiteral("KV-A"), QStringLiteral("KV-B")}
            << 1 << false << QString() << unsigned(IDS_PAIRING_FAILED);
    }

    void pairing()
    {
        QFETCH(QStringList, found);
        QFETCH(int, selectRow);
        QFETCH(int, pairResult);
        QFETCH(QStringList, entries);
        QFETCH(int, selectedAfter);
        QFETCH(bool, closed);
        QFETCH(QString, resultName);
        QFETCH(unsigned, message);
        // The store and the fake both use 1234, so the field shows it and pairing with it succeeds
        // unless this row refuses it.
        m_store->stored = QStringLiteral("1234");
        m_library->pairPassword = QStringLiteral("1234");
        m_library->pairedDevices = {QStringLiteral("KV-P")};
        m_library->searchAnswers = {found};
        if (pairResult != 0) {
            m_library->refusePairing = found;
            m_library->pairFailure = pairResult;
        }
        CDeviceSearchDlg dialog(DeviceSearchVariant::Explorer());
        dialog.show();
        // The list holds the paired KV-P plus every device found, so the search is done once the
        // count matches.
        QTRY_COMPARE(dialog.List()->count(), int(found.size()) + 1);
        dialog.List()->setCurrentRow(selectRow);
        const QString name = dialog.List()->item(selectRow)->text();
        dialog.ConnectButton()->click();

        QCOMPARE(m_library->pairCalls.size(), 1);
        QCOMPARE(m_library->pairCalls.first().name, name);
        QCOMPARE(m_library->pairCalls.first().password, QStringLiteral("1234"));
        QCOMPARE(ListTexts(dialog.List()), entries);
        QCOMPARE(dialog.ResultName(), resultName);
        // Every outcome, success or failure, is announced by a message window lasting 1000 ms.
        QVERIFY(ShowedMessage(message, 1000));
        QCOMPARE(dialog.result() == QDialog::Accepted, closed);
        QCOMPARE(dialog.isVisible(), !closed);
        // The password is stored when the dialog closes by OK.
        QCOMPARE(m_store->writes, closed ? 1 : 0);
        if (!closed) {
            QCOMPARE(dialog.List()->currentRow(), selectedAfter);
            QVERIFY(dialog.ConnectButton()->isEnabled());
        }
    }

    void passwordOfThreeDigitsIsRefused()
    {
        m_library->searchAnswers = {{QStringLiteral("KV-A")}};
        CDeviceSearchDlg dialog(DeviceSearchVariant::KeyWriter());
        dialog.OnSearch();
        dialog.PasswordEdit()->setText(QStringLiteral("123"));
        // The four-digit check runs before any pairing: one box appears, the library gets no call,
        // and KV-A stays unmarked.
        dialog.ConnectButton()->click();
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes.first().text, QStringLiteral("Das Passwort muss aus 4 Ziffern bestehen!"));
        QVERIFY(m_library->pairCalls.isEmpty());
        QCOMPARE(ListTexts(dialog.List()), QStringList{QStringLiteral("KV-A")});
    }

    void editsTakeDigitsOnly()
    {
        CDeviceSearchDlg search(DeviceSearchVariant::Explorer());
        QCOMPARE(search.PasswordEdit()->echoMode(), QLineEdit::Password);
        search.PasswordEdit()->clear();
        QTest::keyClicks(search.PasswordEdit(), QStringLiteral("12a345"));
        // Non-digits are dropped and input stops at four digits, so 12a345 becomes 1234.
        QCOMPARE(search.PasswordEdit()->text(), QStringLiteral("1234"));

        CPortSelectDlg port(PortSelectVariant::Explorer());
        port.TimeoutEdit()->clear();
        QTest::keyClicks(port.TimeoutEdit(), QStringLiteral("7x50-0"));
        // Only the digits of 7x50-0 remain, giving 7500.
        QCOMPARE(port.TimeoutEdit()->text(), QStringLiteral("7500"));
    }

    void closingByKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Enter is OK: the password is stored") << int(Qt::Key_Return) << true;
        QTest::newRow("Esc is cancel: nothing is stored") << int(Qt::Key_Escape) << false;
    }

    void closingByKeyboard()
    {
        QFETCH(int, key);
        QFETCH(bool, accepted);
        // Two devices, so that pairing the first does not close the dialog.
        m_library->searchAnswers = {{QStringLiteral("KV-A"), QStringLiteral("KV-B")}};
        m_library->pairPassword = QStringLiteral("5555");
        CDeviceSearchDlg dialog(DeviceSearchVariant::Explorer());
        dialog.show();
        QTRY_COMPARE(dialog.List()->count(), 2);
        dialog.PasswordEdit()->setText(QStringLiteral("5555"));
        dialog.ConnectButton()->click();
        QCOMPARE(dialog.ResultName(), QStringLiteral("KV-A"));
        QVERIFY(dialog.isVisible());
        dialog.List()->setFocus();
        // The key goes to the list rather than a button, so this checks how the dialog itself
        // handles Return and Esc.
        QTest::keyClick(dialog.List(), Qt::Key(key));

        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
        // The caller takes the paired name after cancel too.
        QCOMPARE(dialog.ResultName(), QStringLiteral("KV-A"));
        // The password is written to the store only when the dialog closes with OK.
        QCOMPARE(m_store->stored, accepted ? std::optional<QString>(QStringLiteral("5555")) : std::nullopt);
    }

    // ---- The password -----------------------------------------------------

    void passwordComesFromTheStore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored: 8027") << QString() << QStringLiteral("8027");
        QTest::newRow("stored 4711") << QStringLiteral("4711") << QStringLiteral("4711");
    }

    void passwordComesFromTheStore()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // An empty row leaves the store unset rather than setting it to an empty string.
        if (!stored.isEmpty())
            m_store->stored = stored;
        CDeviceSearchDlg dialog(DeviceSearchVariant::Explorer());
        dialog.show();
        QCOMPARE(dialog.PasswordEdit()->text(), shown);
    }

    void withoutKeyringThePasswordLastsForThisRun()
    {
        // With the store unavailable, the password typed in one dialog has to last for the rest of
        // the run.
        m_store->available = false;
        m_library->searchAnswers = {{QStringLiteral("KV-A")}};
        m_library->pairPassword = QStringLiteral("2468");
        {
            CDeviceSearchDlg dialog(DeviceSearchVariant::Explorer());
            dialog.OnSearch();
            dialog.PasswordEdit()->setText(QStringLiteral("2468"));
            dialog.ConnectButton()->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        // Told once, by a window that outlives the dialog.
        QCOMPARE(MessageWindowsWith(KVString(IDS_PASSWORD_NOT_KEPT)).size(), 1);

        // A new dialog gets 2468 from this run even though the store holds nothing.
        CDeviceSearchDlg again(DeviceSearchVariant::Explorer());
        QCOMPARE(again.Password(), QStringLiteral("2468"));
        again.accept();
        QCOMPARE(MessageWindowsWith(KVString(IDS_PASSWORD_NOT_KEPT)).size(), 1);

        // Nothing of it in the settings file.
        QSettings settings;
        // sync flushes the settings to the file before it is read. The raw file is searched as
        // well, in case the password was written under some other key.
        settings.sync();
        QVERIFY(!settings.contains(QStringLiteral("Device/Password")));
        QFile file(settings.fileName());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY(!file.readAll().contains("2468"));
    }

    void keyringWithoutSessionBusFailsAtOnce()
    {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // The guard restores both variables on every exit, so later tests keep the bus settings
        // they started with.
        auto restore = qScopeGuard([&] {
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
            qputenv("XDG_RUNTIME_DIR", runtime);
        });
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");

        // Even with 60000 passed to the constructor, both calls must return Unavailable within a
        // second.
        CKeyringPasswordStore store(60000);
        QElapsedTimer clock;
        clock.start();
        QString password;
        QCOMPARE(store.Read(&password), CPasswordStore::Status::Unavailable);
        QCOMPARE(store.Write(QStringLiteral("1234")), CPasswordStore::Status::Unavailable);
        QVERIFY(clock.elapsed() < 1000);
    }

    // ---- Texts and layout ---------------------------------------------------

    void everySharedTextHasAnEnglishOne()
    {
        int germanCount = 0;
        int englishCount = 0;
        const KVStringResource *german = SharedGermanStrings(&germanCount);
        const KVStringResource *english = SharedEnglishStrings(&englishCount);
        std::set<unsigned> germanIds;
        std::set<unsigned> englishIds;
        for (int i = 0; i < germanCount; ++i)
            germanIds.insert(german[i].id);
        for (int i = 0; i < englishCount; ++i) {
            QVERIFY2(english[i].text && *english[i].text, qPrintable(QString::number(english[i].id)));
            englishIds.insert(english[i].id);
        }
        // Each German id appears exactly once, both tables hold the same set of ids, and every
        // English text is non-empty.
        QCOMPARE(germanIds.size(), size_t(germanCount));
        QVERIFY(germanIds == englishIds);
    }

    void textsAreNotClipped_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<bool>("keyWriter");
        QTest::newRow("German, explorer") << false << false;
        QTest::newRow("German, key writer") << false << true;
        QTest::newRow("English, explorer") << true << false;
        QTest::newRow("English, key writer") << true << true;
    }

    void textsAreNotClipped()
    {
        QFETCH(bool, english);
        QFETCH(bool, keyWriter);
        const auto use = [](const KVStringResource *(*table)(int *)) {
            int count = 0;
            const KVStringResource *texts = table(&count);
            CStringTable::Instance().AddBuiltIn(texts, count);
        };
        // The guard reinstalls the German texts on every exit, so a failing English row does not
        // leave later tests in English.
        auto german = qScopeGuard([&] { use(SharedGermanStrings); });
        if (english)
            use(SharedEnglishStrings);

        const PortSelectVariant variant = keyWriter ? PortSelectVariant::KeyWriter() : PortSelectVariant::Explorer();
        CPortSelectDlg port(variant);
        CDeviceSearchDlg search(variant.search);
        QCOMPARE(port.windowTitle(), english ? QStringLiteral("Select device") : QStringLiteral("Gerät wählen"));
        for (QDialog *dialog : {static_cast<QDialog *>(&port), static_cast<QDialog *>(&search)}) {
            // Only direct children are checked, and each must lie inside the dialog. Group boxes
            // need the width of their title, buttons and labels their size hint; for other
            // controls only the containment is checked.
            for (QWidget *control : dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                const QString what = dialog->windowTitle() + QStringLiteral(": ") + control->metaObject()->className();
                QVERIFY2(dialog->rect().contains(control->geometry()), qPrintable(what));
                QSize needed;
                if (auto *group = qobject_cast<QGroupBox *>(control))
                    needed = QSize(group->fontMetrics().horizontalAdvance(group->title()), 0);
                else if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QLabel *>(control))
                    needed = control->sizeHint();
                QVERIFY2(control->width() >= needed.width(), qPrintable(what));
                QVERIFY2(control->height() >= needed.height(), qPrintable(what));
            }
        }
    }
};

KV_GUI_TEST_MAIN(DialogTests)
#include "dialog_tests.moc"
