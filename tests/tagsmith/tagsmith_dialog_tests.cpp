// The key writer dialog against the simulated device on a real
// pseudo-terminal, driven the way a user drives it: clicks and typing on its
// controls; what reaches the device is read from the simulator's request log.
#include "GuiTestMain.h"
#include "ModalHelper.h"

#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "TcpLineRelay.h"

#include "tagsmith/KVTagsmithDlg.h"
#include "tagsmith/SchreibErfolgDlg.h"
#include "tagsmith/TagsmithStrings.h"
#include "ui_shared/AboutDlg.h"
#include "ui_shared/DeviceLibrary.h"
#include "ui_shared/PortSelectDlg.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/Version.h"
#include "ui_shared/WaitHook.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace {

// Command byte of the requests that KeyPayloads keeps from the simulator's log; every other
// request the dialog sends is ignored when payloads are compared.
constexpr uint8_t kWriteKey = 0x80;

// One message box the dialog asked for, as caught by the recorder installed in init(), so a test
// can check both its text and its icon.
struct Message {
    QString text;
    QMessageBox::Icon icon;
};

// Builds a byte array from int literals, each cut to a char, so payloads with bytes above 0x7F
// read as plain numbers; e.g. Bytes({2, 0x4D}) is the two bytes 0x02 0x4D.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value));
    return bytes;
}

} // namespace

// One fixture for all cases: each test starts its own simulated device and dialog, and cleanup()
// tears both down in a fixed order so the next test starts with no link, no server and the default
// shell services.
class TagsmithDialogTests : public QObject
{
    Q_OBJECT

private:
    // Root directory handed to every simulator as its working area; it lives as long as the test
    // object, so all tests share one directory.
    QTemporaryDir m_root;
    // Destroyed after m_server, which was built on a reference to it.
    std::unique_ptr<kvsim::DeviceSimulator> m_sim;
    std::unique_ptr<kvsim::PtyDeviceServer> m_server;
    std::unique_ptr<CKVTagsmithDlg> m_dlg;
    // Message boxes the dialog asked for since init(); nothing appears on screen, so a test that
    // expects silence checks that this stays empty.
    QList<Message> m_messages;
    // Success notices seen by the polls that ClickWrite and the Enter test arm; each notice is
    // counted once, then closed.
    int m_successNotices = 0;

    // Pseudo-terminal path the dialog must open to reach the simulator; valid only after
    // StartDevice.
    QString Port() const { return QString::fromStdString(m_server->SlavePath()); }

    // Starts a simulator that identifies itself with ident and serves it on a fresh
    // pseudo-terminal; a failed Start ends the test with the server's own error text.
    void StartDevice(const QString &ident)
    {
        kvsim::SimConfig config;
        config.root = m_root.path().toStdString();
        config.ident = ident.toStdString();
        m_sim = std::make_unique<kvsim::DeviceSimulator>(config);
        m_server = std::make_unique<kvsim::PtyDeviceServer>(*m_sim);
        QVERIFY2(m_server->Start(), m_server->LastError().c_str());
    }

    // The dialog as the program shows it, with the stored port name.
    void OpenDialog(const QString &storedPort)
    {
        // Stored before the dialog is built, so the port name is already in the profile when the
        // dialog is constructed.
        WriteProfileString(QStringLiteral("Port"), QStringLiteral("Name"), storedPort);
        m_dlg = std::make_unique<CKVTagsmithDlg>();
        // Hooks the dialog's waits into the Qt event loop; cleanup() removes the hook again before
        // the dialog goes.
        InstallQtWaitHook(m_dlg.get());
        m_dlg->show();
        // Waits until the window is really on screen, since clicks on a window that is not yet
        // exposed can be lost.
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    }

    // A device with this identification and the dialog connected to it.
    void ConnectTo(const QString &ident)
    {
        StartDevice(ident);
        OpenDialog(Port());
        // Connect is usable only when a port name is stored; with an empty name it stays disabled,
        // as emptyStoredPortLeavesConnectDisabled shows.
        QVERIFY(m_dlg->ConnectButton()->isEnabled());
        QTest::mouseClick(m_dlg->ConnectButton(), Qt::LeftButton);
        // A positive LinkHandle means the port is open; the tests read 0 as no link.
        QVERIFY(m_dlg->LinkHandle() > 0);
        QVERIFY(m_dlg->ConnectButton()->isChecked());
    }

    // Replaces an edit's text by keystrokes instead of setText, so the new text passes through the
    // edit's own key handling just as a user's typing would.
    void Retype(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        // Ctrl+A selects the whole text and Delete clears it, so the typed text never lands next
        // to a default value.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // A click on the radio's round mark.
    void ChooseFrequency(const QString &which)
    {
        // Only "LF" and "HF" name a radio; any other string, including the empty string used in
        // the data tables, chooses nothing and leaves the radios as they are.
        QRadioButton *radio = which == QLatin1String("LF") ? m_dlg->LFButton()
                              : which == QLatin1String("HF") ? m_dlg->HFButton()
                                                             : nullptr;
        if (!radio)
            return;
        // x = 5 at half the height lands on the indicator at the left edge rather than on the
        // label text.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, radio->height() / 2));
        QVERIFY(radio->isChecked());
    }

    // Clicks "Schreiben"; the success notice, when it comes, is closed with
    // Enter at once and counted.
    void ClickWrite()
    {
        // Armed before the click, because the write handler shows the notice modally and
        // mouseClick returns only after that notice is gone.
        const QPointer<QTimer> poll = WhenModalShows<CSchreibErfolgDlg>([this](CSchreibErfolgDlg *notice) {
            ++m_successNotices;
            QTest::keyClick(notice, Qt::Key_Return);
        });
        QTest::mouseClick(m_dlg->WriteButton(), Qt::LeftButton);
        // The handler has run to its end: a notice would have come and gone.
        delete poll.data();
    }

    // Payloads of the key-write requests in the order the simulator logged them, each copied byte
    // for byte from the request into a QByteArray.
    QList<QByteArray> KeyPayloads() const
    {
        QList<QByteArray> payloads;
        for (const kvsim::Request &request : m_sim->Requests()) {
            if (request.command == kWriteKey)
                payloads.append(QByteArray(reinterpret_cast<const char *>(request.payload.data()),
                                           qsizetype(request.payload.size())));
        }
        return payloads;
    }

private slots:
    // Runs once before all tests: checks the temporary root, sets the profile name that
    // WriteProfileString and GetProfileString use, and loads the German strings, so the expected
    // message texts below are German.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        SetProfileName(QStringLiteral("Qel Applikationen"), QStringLiteral("KV520 Tagsmith"));
        int count = 0;
        const KVStringResource *german = TagsmithGermanStrings(&count);
        CStringTable::Instance().AddBuiltIn(german, count);
    }

    void init()
    {
        m_messages.clear();
        m_successNotices = 0;
        // Message boxes are recorded instead of shown, so a warning never blocks a test; cleanup()
        // calls ResetShellServices after every test.
        Shell().messageBox = [this](QWidget *, const QString &text, QMessageBox::Icon icon) {
            m_messages.append({text, icon});
        };
    }

    // Order matters: the link is closed while the server still answers, the dialog goes before the
    // server, and the server before the simulator it refers to.
    void cleanup()
    {
        RemoveQtWaitHook();
        if (m_dlg)
            m_dlg->Disconnect();
        m_dlg.reset();
        if (m_server)
            m_server->Stop();
        m_server.reset();
        m_sim.reset();
        ResetShellServices();
        // Clears the fake library that portDialogChoosesThePort installs on its own stack.
        SetDeviceLibrary(nullptr);
    }

    // Capability as the rows expect it: 1 for LF or AC, 2 for HF, 3 for both, 0 for neither; the
    // marker only counts after the first character and only in upper case, and "610V2" or "610-V2"
    // also count as both.
    void classifiesTheDeviceType_data()
    {
        QTest::addColumn<QString>("ident");
        QTest::addColumn<int>("capability");
        QTest::addColumn<bool>("radiosEnabled");
        QTest::addColumn<int>("frequency");

        // frequency expects 0 for LF and 1 for HF when only one kind fits, and -1, nothing chosen,
        // for both kinds or an unknown type; the radios are enabled only for capability 3.
        QTest::newRow("LF after the first character") << "KV-LF 2.05" << 1 << false << 0;
        QTest::newRow("AC means LF") << "KV-AC 1.00" << 1 << false << 0;
        QTest::newRow("HF after the first character") << "KV-HF 3.1" << 2 << false << 1;
        QTest::newRow("HF at index 0 does not count") << "HF-Reader" << 0 << false << -1;
        QTest::newRow("LF at index 0 does not count") << "LF Reader" << 0 << false << -1;
        QTest::newRow("case matters") << "KV-lf/hf" << 0 << false << -1;
        QTest::newRow("LF and HF") << "KV-LF/HF Sim 2.05" << 3 << true << -1;
        QTest::newRow("AC and HF") << "KV-AC-HF" << 3 << true << -1;
        // No LF, AC or HF in this ident, yet the row expects capability 3 because of the 610V2
        // marker.
        QTest::newRow("610V2") << "RB610V2" << 3 << true << -1;
        QTest::newRow("610-V2") << "RB610-V2" << 3 << true << -1;
    }

    void classifiesTheDeviceType()
    {
        QFETCH(QString, ident);
        QFETCH(int, capability);
        QFETCH(bool, radiosEnabled);
        QFETCH(int, frequency);

        ConnectTo(ident);
        // The device-type label shows the identification unchanged, as the device answered it.
        QCOMPARE(m_dlg->DeviceTypeLabel()->text(), ident);
        QCOMPARE(m_dlg->Capability(), capability);
        QCOMPARE(m_dlg->FrequencyChoice(), frequency);
        QCOMPARE(m_dlg->LFButton()->isChecked(), frequency == 0);
        QCOMPARE(m_dlg->HFButton()->isChecked(), frequency == 1);
        QCOMPARE(m_dlg->LFButton()->isEnabled(), radiosEnabled);
        QCOMPARE(m_dlg->HFButton()->isEnabled(), radiosEnabled);
        // The key input opens on every successful link, capability 0 included; an unknown type is
        // refused only at write time.
        QVERIFY(m_dlg->WriteButton()->isEnabled());
        QVERIFY(m_dlg->KeyTextEdit()->isEnabled());
        QVERIFY(m_dlg->KeyNumberEdit()->isEnabled());

        // Unchecking "Verbinden" closes the link and locks the key input.
        QTest::mouseClick(m_dlg->ConnectButton(), Qt::LeftButton);
        // The link handle, the label, Write, the key edits and the radios all go back to their
        // closed state, and no message is shown.
        QCOMPARE(m_dlg->LinkHandle(), 0);
        QCOMPARE(m_dlg->DeviceTypeLabel()->text(), QString());
        QVERIFY(!m_dlg->WriteButton()->isEnabled());
        QVERIFY(!m_dlg->KeyTextEdit()->isEnabled());
        QVERIFY(!m_dlg->LFButton()->isEnabled());
        QVERIFY(m_messages.isEmpty());
    }

    void writesTheKeyBytesLeastSignificantFirst_data()
    {
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("payload");

        // First byte is the key number, then the key from its lowest byte up: "1A2B3C4D" gives 4D
        // 3C 2B 1A; LF rows carry 4 key bytes.
        QTest::newRow("LF key number 2") << "KV-LF 2.05" << "" << "2" << "1A2B3C4D"
                                         << Bytes({2, 0x4D, 0x3C, 0x2B, 0x1A});
        // HF rows carry 6 key bytes: "0102030405AB" gives AB 05 04 03 02 01.
        QTest::newRow("HF key number 12") << "KV-HF 2.05" << "" << "12" << "0102030405AB"
                                          << Bytes({12, 0xAB, 0x05, 0x04, 0x03, 0x02, 0x01});
        // Blanks around the text and a 0x prefix are accepted, case does not matter, and a short
        // key is padded with zeros up to the 6 HF bytes: " 0x00fF " gives FF 00 00 00 00 00.
        QTest::newRow("HF chosen, prefix and blanks") << "KV-LF/HF" << "HF" << "3" << " 0x00fF "
                                                      << Bytes({3, 0xFF, 0, 0, 0, 0, 0});
        // One hex digit is a whole byte: "a" gives 0A, then three zero bytes make up the 4 LF
        // bytes.
        QTest::newRow("LF chosen, one digit") << "KV-LF/HF" << "LF" << "1" << "a" << Bytes({1, 0x0A, 0, 0, 0});
    }

    void writesTheKeyBytesLeastSignificantFirst()
    {
        QFETCH(QString, ident);
        QFETCH(QString, frequency);
        QFETCH(QString, number);
        QFETCH(QString, key);
        QFETCH(QByteArray, payload);

        ConnectTo(ident);
        // An empty frequency leaves the radios as the device type set them.
        ChooseFrequency(frequency);
        Retype(m_dlg->KeyNumberEdit(), number);
        Retype(m_dlg->KeyTextEdit(), key);
        ClickWrite();

        // Exactly one key-write request may reach the device, so a repeated or split write fails
        // too.
        QCOMPARE(KeyPayloads(), QList<QByteArray>{payload});
        QCOMPARE(m_sim->Keys().size(), size_t(1));
        // The frequency radios are a group of their own: choosing one leaves
        // the language buttons as they were.
        QCOMPARE(m_dlg->LanguageChoice(), 0);
        QVERIFY(m_dlg->GermanButton()->isChecked());
        QCOMPARE(m_successNotices, 1);
        QVERIFY(m_messages.isEmpty());
        // Write is usable again after success, so a second key can follow.
        QVERIFY(m_dlg->WriteButton()->isEnabled());
    }

    // Same write as the LF row above, but the dialog reaches the device through a TCP relay
    // instead of the pseudo-terminal.
    void writesTheKeyToADeviceOnTheNetwork()
    {
        // The stored port is a device server's raw TCP port.
        StartDevice(QStringLiteral("KV-LF 2.05"));
        kvsim::TcpLineRelay relay;
        std::string error;
        // Port 0 lets the system pick a free port; BoundAddress gives the one actually bound.
        QVERIFY2(relay.Listen("127.0.0.1:0", error), error.c_str());
        // The relay asks for the pseudo-terminal path on demand and forwards lines to it.
        relay.Start([this] { return m_server->SlavePath(); });
        OpenDialog(QString::fromStdString("socket://" + relay.BoundAddress()));
        QTest::mouseClick(m_dlg->ConnectButton(), Qt::LeftButton);
        QVERIFY(m_dlg->LinkHandle() > 0);
        Retype(m_dlg->KeyNumberEdit(), QStringLiteral("2"));
        Retype(m_dlg->KeyTextEdit(), QStringLiteral("1A2B3C4D"));
        ClickWrite();
        QCOMPARE(KeyPayloads(), QList<QByteArray>{Bytes({2, 0x4D, 0x3C, 0x2B, 0x1A})});
        QCOMPARE(m_successNotices, 1);
        QTest::mouseClick(m_dlg->ConnectButton(), Qt::LeftButton);  // disconnect before the server goes
        QCOMPARE(m_dlg->LinkHandle(), 0);
    }

    void longPortNameKeepsItsEndInSight()
    {
        // The port number at the end of a network port must not be cut off.
        const QString name = QStringLiteral("rfc2217://kv-server.lager-nord.example.com:4001");
        OpenDialog(name);
        QCOMPARE(m_dlg->PortLabel()->text(), name);
        // Checks that the name is wider than the label, so the test really covers a name that does
        // not fit.
        QVERIFY(m_dlg->PortLabel()->fontMetrics().horizontalAdvance(name) > m_dlg->PortLabel()->contentsRect().width());
        m_dlg->PortLabel()->grab();  // draws it as the screen would
        // The tooltip carries the whole name, so nothing is lost when the label cannot show it
        // all.
        QCOMPARE(m_dlg->PortLabel()->toolTip(), name);
    }

    // Each row breaks the hexadecimal rule differently; "0x" alone and the empty text count as no
    // key at all.
    void refusesAKeyTextThatIsNotHexadecimal_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("letter beyond F") << "G123";
        QTest::newRow("blank inside") << "12 34";
        QTest::newRow("sign") << "-1";
        QTest::newRow("empty") << "";
        QTest::newRow("prefix only") << "0x";
        QTest::newRow("stray character at the end") << "1A2B-";
    }

    void refusesAKeyTextThatIsNotHexadecimal()
    {
        QFETCH(QString, key);

        // HF is chosen first so that neither a missing frequency nor a wrong type causes the
        // message; only the key text is left to fail.
        ConnectTo(QStringLiteral("KV-LF/HF"));
        ChooseFrequency(QStringLiteral("HF"));
        Retype(m_dlg->KeyTextEdit(), key);
        ClickWrite();

        QVERIFY(KeyPayloads().isEmpty());
        QCOMPARE(m_successNotices, 0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().text, QStringLiteral("Geben Sie einen hexadezimalen Schlüssel ein."));
        QCOMPARE(m_messages.first().icon, QMessageBox::Warning);
        // After the warning the focus returns to the key edit, so the user can correct it at once.
        QCOMPARE(m_dlg->focusWidget(), m_dlg->KeyTextEdit());
    }

    void validatesTheKeyInput_data()
    {
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("frequencyAfterTyping");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        // focus holds the object name of the edit expected to have the focus after the message;
        // number errors expect "edit1018", the length error "edit1017".
        QTest::addColumn<QString>("focus");

        // Key-number ranges the rows expect: 1 to 3 for LF and 1 to 12 for HF; 4 and 0 fail for
        // LF, 13 for HF.
        QTest::newRow("LF key number 4") << "KV-LF" << "" << "4" << "1A" << ""
                                         << "Geben Sie eine ganze Zahl zwischen 1 und 3 ein."
                                         << int(QMessageBox::Warning) << "edit1018";
        QTest::newRow("LF key number 0") << "KV-LF" << "" << "0" << "1A" << ""
                                         << "Geben Sie eine ganze Zahl zwischen 1 und 3 ein."
                                         << int(QMessageBox::Warning) << "edit1018";
        QTest::newRow("HF key number 13") << "KV-HF" << "" << "13" << "1A" << ""
                                          << "Geben Sie eine ganze Zahl zwischen 1 und 12 ein."
                                          << int(QMessageBox::Warning) << "edit1018";
        // An empty number gets its own text and, unlike the range messages, no icon.
        QTest::newRow("empty key number") << "KV-LF" << "" << "" << "1A" << ""
                                          << "Geben Sie eine ganze Zahl ein." << int(QMessageBox::NoIcon)
                                          << "edit1018";
        // Nine characters are typed while HF is chosen, then LF is picked, so the length limit is
        // applied when Write is clicked and with LF's limit of 8.
        QTest::newRow("nine characters, then LF") << "KV-LF/HF" << "HF" << "1" << "123456789" << "LF"
                                                  << "Geben Sie höchstens 8 Zeichen ein."
                                                  << int(QMessageBox::Warning) << "edit1017";
    }

    void validatesTheKeyInput()
    {
        QFETCH(QString, ident);
        QFETCH(QString, frequency);
        QFETCH(QString, number);
        QFETCH(QString, key);
        QFETCH(QString, frequencyAfterTyping);
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(QString, focus);

        ConnectTo(ident);
        ChooseFrequency(frequency);
        Retype(m_dlg->KeyNumberEdit(), number);
        Retype(m_dlg->KeyTextEdit(), key);
        // The edit keeps all nine typed characters; it does not cut input at the limit, so the
        // check at write time is the one that catches it.
        QCOMPARE(m_dlg->KeyTextEdit()->text(), key);
        ChooseFrequency(frequencyAfterTyping);
        ClickWrite();

        QVERIFY(KeyPayloads().isEmpty());
        QCOMPARE(m_successNotices, 0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().text, message);
        QCOMPARE(int(m_messages.first().icon), icon);
        QVERIFY(m_dlg->focusWidget());
        QCOMPARE(m_dlg->focusWidget()->objectName(), focus);
    }

    void asksForAFrequencyWhileNoneIsChosen()
    {
        // Regression: with both kinds possible and none chosen, "Schreiben"
        // sent nothing and said nothing.
        ConnectTo(QStringLiteral("KV-LF/HF"));
        // With both kinds possible, no radio is chosen after connecting.
        QCOMPARE(m_dlg->FrequencyChoice(), -1);
        // 99 is out of range for both kinds, yet the frequency message is the only one expected,
        // so the missing frequency is reported before the number is checked.
        Retype(m_dlg->KeyNumberEdit(), QStringLiteral("99"));
        Retype(m_dlg->KeyTextEdit(), QStringLiteral("1A"));
        ClickWrite();

        QVERIFY(KeyPayloads().isEmpty());
        QCOMPARE(m_successNotices, 0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().text, QStringLiteral("Wählen Sie LF oder HF für den Schlüssel."));
        // The focus moves to the LF radio, and the typed key is still there afterwards.
        QCOMPARE(m_dlg->focusWidget(), m_dlg->LFButton());
        QCOMPARE(m_dlg->KeyTextEdit()->text(), QStringLiteral("1A"));
    }

    void unknownDeviceTypeIsRefused()
    {
        // "HF-Reader" has HF at index 0, which gives capability 0 and so no key length.
        ConnectTo(QStringLiteral("HF-Reader"));
        Retype(m_dlg->KeyTextEdit(), QStringLiteral("1A"));
        ClickWrite();

        QVERIFY(KeyPayloads().isEmpty());
        QCOMPARE(m_successNotices, 0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().text, QStringLiteral("Unbekannter Gerätetyp"));
        // Unlike the input warnings, this message comes without an icon.
        QCOMPARE(m_messages.first().icon, QMessageBox::NoIcon);
    }

    void failedWriteSaysWhyAndKeepsTheInput_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("stillConnected");
        // The status byte the simulator injects (0x07) must show up in the text as "Status 7".
        QTest::newRow("device refuses with status 7")
            << "status" << "Der Schlüssel wurde nicht geschrieben: das Gerät hat abgelehnt (Status 7)." << true;
        QTest::newRow("device silent") << "silence" << "Der Schlüssel wurde nicht geschrieben: das Gerät antwortet nicht."
                                       << true;
        // A cut line also closes the link, so Verbinden is unchecked and Write is locked; after
        // the other two failures the link stays open.
        QTest::newRow("line cut")
            << "cut" << "Der Schlüssel wurde nicht geschrieben: die Verbindung zum Gerät ist getrennt." << false;
    }

    void failedWriteSaysWhyAndKeepsTheInput()
    {
        // Regression: a refused write showed nothing, so the user believed
        // the key was in the transponder.
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(bool, stillConnected);
        ConnectTo(QStringLiteral("KV-LF"));
        Retype(m_dlg->KeyNumberEdit(), QStringLiteral("2"));
        Retype(m_dlg->KeyTextEdit(), QStringLiteral("1A2B"));
        // The fault is set after typing and before the click, so only the write request meets it.
        if (failure == QLatin1String("status"))
            m_sim->InjectFault({kvsim::FaultKind::Status, 1, 0x07});
        else if (failure == QLatin1String("silence"))
            m_sim->InjectFault({kvsim::FaultKind::Silence, 1});
        else
            m_server->CutLine();
        ClickWrite();

        // The simulator stored no key, and the typed number and key are both kept for another
        // attempt.
        QVERIFY(m_sim->Keys().empty());
        QCOMPARE(m_successNotices, 0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().text, message);
        QCOMPARE(m_messages.first().icon, QMessageBox::Warning);
        QCOMPARE(m_dlg->KeyTextEdit()->text(), QStringLiteral("1A2B"));
        QCOMPARE(m_dlg->KeyNumberEdit()->text(), QStringLiteral("2"));
        QCOMPARE(m_dlg->ConnectButton()->isChecked(), stillConnected);
        QCOMPARE(m_dlg->WriteButton()->isEnabled(), stillConnected);
    }

    void enterInTheKeyInputWritesAndNeverCloses_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("key field") << "key";
        QTest::newRow("key number field") << "number";
    }

    // Enter in either key edit must write exactly once and leave the dialog open, which a default
    // "Schliessen" button would not do.
    void enterInTheKeyInputWritesAndNeverCloses()
    {
        // Regression: Enter in the key field pressed the default button
        // "Schliessen" and the typed key was lost.
        QFETCH(QString, field);
        ConnectTo(QStringLiteral("KV-LF"));
        Retype(m_dlg->KeyTextEdit(), QStringLiteral("1A2B"));
        QLineEdit *edit = field == QLatin1String("key") ? m_dlg->KeyTextEdit() : m_dlg->KeyNumberEdit();
        edit->setFocus();
        // Armed before the key press, since Enter runs the same write as the button, and that
        // write ends with a modal notice.
        const QPointer<QTimer> poll = WhenModalShows<CSchreibErfolgDlg>([this](CSchreibErfolgDlg *notice) {
            ++m_successNotices;
            QTest::keyClick(notice, Qt::Key_Return);
        });
        QTest::keyClick(edit, Qt::Key_Return);
        // The write handler has finished when keyClick returns, so the poll is either already done
        // or can be cancelled here.
        delete poll.data();

        QVERIFY(m_dlg->isVisible());
        QCOMPARE(KeyPayloads().size(), 1);
        QCOMPARE(m_successNotices, 1);
        QCOMPARE(m_dlg->KeyTextEdit()->text(), QStringLiteral("1A2B"));

        // Esc still closes the dialog.
        QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
        QVERIFY(!m_dlg->isVisible());
        // Esc ends the dialog as rejected, not with a button's result code.
        QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
    }

    void writeButtonIsLockedWhileTheDeviceAnswers()
    {
        ConnectTo(QStringLiteral("KV-LF"));
        Retype(m_dlg->KeyTextEdit(), QStringLiteral("1A2B"));
        // The answer comes in two pieces, 300 ms apart.
        m_sim->InjectFault({kvsim::FaultKind::Split, 1, 2, 300});
        // Both flags are set from a single-shot timer that fires at 100 ms, while the split answer
        // is still arriving, and are checked after the write has ended.
        bool lockedDuringWrite = false;
        bool waitCursorDuringWrite = false;
        QTimer::singleShot(100, m_dlg.get(), [&] {
            lockedDuringWrite = !m_dlg->WriteButton()->isEnabled();
            waitCursorDuringWrite = QApplication::overrideCursor()
                                    && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        });
        // ClickWrite returns only after the second piece arrived and the notice closed, so the
        // timer above has fired by then.
        ClickWrite();

        QVERIFY(lockedDuringWrite);
        QVERIFY(waitCursorDuringWrite);
        QCOMPARE(m_successNotices, 1);
        // Afterwards Write is unlocked again and no cursor override is left.
        QVERIFY(m_dlg->WriteButton()->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // No key is pressed on the notice: it must close on its own, after at least 900 ms and before
    // 4 s.
    void successNoticeClosesItself()
    {
        ConnectTo(QStringLiteral("KV-LF"));
        Retype(m_dlg->KeyTextEdit(), QStringLiteral("1A2B"));
        QString shownText;
        // Only reads the text; the notice has to close without help from the test.
        WhenModalShows<CSchreibErfolgDlg>([&shownText](CSchreibErfolgDlg *notice) {
            shownText = notice->Text()->text();
        });
        QElapsedTimer clock;
        clock.start();
        // The key number is left as the dialog opened it; one payload is still expected.
        QTest::mouseClick(m_dlg->WriteButton(), Qt::LeftButton);
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(shownText, QStringLiteral("Schreiben erfolgreich beendet"));
        QVERIFY2(elapsed >= 900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        // No modal window is left open once the click returns.
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(KeyPayloads().size(), 1);
    }

    // The notice is built and run directly, without a device, to test Esc on its own.
    void successNoticeClosesOnEsc()
    {
        QWidget owner;
        CSchreibErfolgDlg notice(&owner);
        WhenModalShows<CSchreibErfolgDlg>([](CSchreibErfolgDlg *shown) { QTest::keyClick(shown, Qt::Key_Escape); });
        QElapsedTimer clock;
        clock.start();
        notice.exec();
        // Esc closes it well before the self-closing delay that successNoticeClosesItself
        // measures.
        QVERIFY(clock.elapsed() < 900);
        // TimerId() reads 0 once the notice is closed.
        QCOMPARE(notice.TimerId(), 0);
    }

    // "Schliessen" also checks the key number: an empty one keeps the dialog open until a number
    // is entered.
    void emptyKeyNumberBlocksClosingUntilFixed()
    {
        // A device of unknown type: the key input is open, but no range or
        // length applies.
        ConnectTo(QStringLiteral("HF-Reader"));
        QCOMPARE(m_dlg->Capability(), 0);
        Retype(m_dlg->KeyNumberEdit(), QString());
        // The number is checked here even though nothing is written.
        QTest::mouseClick(m_dlg->CloseButton(), Qt::LeftButton);
        QVERIFY(m_dlg->isVisible());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().text, QStringLiteral("Geben Sie eine ganze Zahl ein."));
        QCOMPARE(m_dlg->focusWidget(), m_dlg->KeyNumberEdit());

        // Without a recognised device neither range nor length is checked.
        Retype(m_dlg->KeyNumberEdit(), QStringLiteral("150"));
        QTest::mouseClick(m_dlg->CloseButton(), Qt::LeftButton);
        QVERIFY(!m_dlg->isVisible());
        QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
        // The accepted number can be read back as an int after the dialog has closed.
        QCOMPARE(m_dlg->KeyNumber(), 150);
        // Still the single message from the first attempt; 150 raised no new one.
        QCOMPARE(m_messages.size(), 1);
    }

    // With no stored port, Connect cannot be used and both labels stay empty.
    void emptyStoredPortLeavesConnectDisabled()
    {
        OpenDialog(QString());
        QVERIFY(!m_dlg->ConnectButton()->isEnabled());
        QCOMPARE(m_dlg->PortLabel()->text(), QString());
        QCOMPARE(m_dlg->DeviceTypeLabel()->text(), QString());
    }

    // A port that cannot be opened leaves Connect unchecked and closes no link, and shows no
    // message either.
    void portThatDoesNotOpenLeavesConnectUnchecked()
    {
        OpenDialog(QStringLiteral("/dev/pts/kv-no-such-port"));
        QTest::mouseClick(m_dlg->ConnectButton(), Qt::LeftButton);
        QVERIFY(!m_dlg->ConnectButton()->isChecked());
        QCOMPARE(m_dlg->LinkHandle(), 0);
        QVERIFY(!m_dlg->WriteButton()->isEnabled());
        QVERIFY(m_messages.isEmpty());
    }

    // The fake device library offers exactly one paired device, which becomes item 0 in the port
    // dialog's list.
    void portDialogChoosesThePort()
    {
        CFakeDeviceLibrary library;
        library.pairedDevices = {QStringLiteral("KV-Reader 7")};
        SetDeviceLibrary(&library);
        ConnectTo(QStringLiteral("KV-LF"));
        const QString port = Port();

        // Cancel: the link is closed, the label keeps the old port, and
        // "Verbinden" is locked.
        WhenModalShows<CPortSelectDlg>([](CPortSelectDlg *ports) {
            QTest::mouseClick(ports->CancelButton(), Qt::LeftButton);
        });
        QTest::mouseClick(m_dlg->ChoosePortButton(), Qt::LeftButton);
        QCOMPARE(m_dlg->LinkHandle(), 0);
        QVERIFY(!m_dlg->ConnectButton()->isChecked());
        QVERIFY(!m_dlg->ConnectButton()->isEnabled());
        QCOMPARE(m_dlg->PortLabel()->text(), port);

        // OK on an entry: that port is shown and stored, "Verbinden" usable.
        QString caption;
        WhenModalShows<CPortSelectDlg>([&caption](CPortSelectDlg *ports) {
            caption = ports->windowTitle();
            QListWidget *list = ports->List();
            // Clicks the centre of item 0's visual rectangle in the viewport, so the entry is
            // selected the way a user selects it.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
            QTest::mouseClick(ports->OkButton(), Qt::LeftButton);
        });
        QTest::mouseClick(m_dlg->ChoosePortButton(), Qt::LeftButton);
        QCOMPARE(caption, QStringLiteral("Gerät wählen"));
        QCOMPARE(m_dlg->PortLabel()->text(), QStringLiteral("KV-Reader 7"));
        QCOMPARE(m_dlg->PortName(), QStringLiteral("KV-Reader 7"));
        QVERIFY(m_dlg->ConnectButton()->isEnabled());
        // The choice is also written to the profile under Port/Name, where OpenDialog stores the
        // port name.
        QCOMPARE(GetProfileString(QStringLiteral("Port"), QStringLiteral("Name")), QStringLiteral("KV-Reader 7"));
    }

    void flagButtonsEndTheDialogWithTheirNumber_data()
    {
        QTest::addColumn<bool>("english");
        QTest::newRow("German, already selected") << false;
        QTest::newRow("English") << true;
    }

    // Either flag button ends the dialog at once; the test expects the result codes 1028 for
    // English and 1027 for German, even for the flag that is already checked.
    void flagButtonsEndTheDialogWithTheirNumber()
    {
        QFETCH(bool, english);
        ConnectTo(QStringLiteral("KV-LF"));
        QVERIFY(m_dlg->GermanButton()->isChecked());
        QTest::mouseClick(english ? m_dlg->EnglishButton() : m_dlg->GermanButton(), Qt::LeftButton);
        QVERIFY(!m_dlg->isVisible());
        QCOMPARE(m_dlg->result(), english ? 1028 : 1027);
        // The link stays open; the program's end closes it.
        QVERIFY(m_dlg->LinkHandle() > 0);
    }

    // The about box must open both from the info button and from the dialog's context menu, each
    // time showing the same version line.
    void aboutBoxFromInfoButtonAndContextMenu()
    {
        OpenDialog(QString());
        QStringList versions;
        // Reads the version and closes the box with reject(); the same reader serves both ways of
        // opening it.
        const auto readAbout = [&versions](CAboutDlg *about) {
            versions.append(about->VersionLabel()->text());
            about->reject();
        };
        WhenModalShows<CAboutDlg>(readAbout);
        QTest::mouseClick(m_dlg->InfoButton(), Qt::LeftButton);

        QStringList items;
        // The menu's exec() blocks like a modal dialog, so it too is handled by a poll armed
        // before the event is sent.
        WhenMenuShows([readAbout, &items](QMenu *menu) {
            for (const QAction *action : menu->actions())
                items.append(action->text());
            // Armed inside the menu handler, before Return triggers the item that opens the about
            // box.
            WhenModalShows<CAboutDlg>(readAbout);
            // Down moves to the first item, and Return triggers it.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), m_dlg->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(m_dlg.get(), &event);
        // Waits until both readings are in.
        QTRY_COMPARE(versions.size(), 2);
        // The context menu holds exactly one item.
        QCOMPARE(items, QStringList{QStringLiteral("Inf&o über KV Tagsmith...")});

        const QString expected = QStringLiteral("KV Tagsmith Version ") + GetVersionText();
        QCOMPARE(versions, QStringList({expected, expected}));
    }
};

KV_GUI_TEST_MAIN(TagsmithDialogTests)
#include "tagsmith_dialog_tests.moc"
