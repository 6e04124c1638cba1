#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QAbstractButton;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

// Dialog 102, the key writer: connects to the stored device port, shows the
// device type the device reports, decides from it which keys it takes (LF,
// HF or both) and writes a key number and a hexadecimal key into it.
//
// The dialog ends with IDC_GERMAN or IDC_ENGLISH when a flag button was
// clicked (the program then restarts in that language), with Accepted after
// "Schliessen" and with Rejected after Esc or the close box. Leaving it does
// not close the link.
class CKVTagsmithDlg : public QDialog
{
    Q_OBJECT
public:
    // The device library's speed, parity and answer time for the link.
    static constexpr int kLinkSpeed = 1382400;
    static constexpr int kLinkParity = 0;
    static constexpr int kLinkTimeoutMs = 500;
    // Bytes for the identification text, its terminating zero included.
    static constexpr int kIdentBufferSize = 30;

    explicit CKVTagsmithDlg(QWidget *parent = nullptr);
    ~CKVTagsmithDlg() override;

    // 0 German, 1 English: which flag button shows as selected. Set it
    // before the dialog is shown.
    void SetLanguageChoice(int language) { m_language = language; }
    int LanguageChoice() const { return m_language; }

    int LinkHandle() const { return m_linkHandle; }
    QString PortName() const { return m_portName; }
    QString DeviceType() const { return m_deviceType; }
    QString KeyText() const { return m_keyText; }
    int KeyNumber() const { return m_keyNumber; }
    int Capability() const { return m_capability; }
    // -1 none, 0 LF, 1 HF.
    int FrequencyChoice() const { return m_frequency; }

    // True when a link is open afterwards.
    bool Connect();
    // Always true.
    bool Disconnect();
    // True when the port selection dialog was closed with OK.
    bool ChoosePort();
    // True when the device took the key.
    bool SendKey();

    // Fields into the controls (save false) or back (save true), with the
    // validation of the key input; false, with the user told and the failing
    // control focused, when the input is not valid.
    bool UpdateData(bool save);

    QToolButton *GermanButton() const { return m_germanButton; }
    QToolButton *EnglishButton() const { return m_englishButton; }
    QToolButton *InfoButton() const { return m_infoButton; }
    QLabel *PortLabel() const { return m_portLabel; }
    QToolButton *ChoosePortButton() const { return m_choosePortButton; }
    QPushButton *ConnectButton() const { return m_connectButton; }
    QLabel *DeviceTypeLabel() const { return m_deviceTypeLabel; }
    QRadioButton *LFButton() const { return m_lfButton; }
    QRadioButton *HFButton() const { return m_hfButton; }
    QLineEdit *KeyNumberEdit() const { return m_keyNumberEdit; }
    QLineEdit *KeyTextEdit() const { return m_keyTextEdit; }
    QPushButton *WriteButton() const { return m_writeButton; }
    QPushButton *CloseButton() const { return m_closeButton; }

    // Checks and takes the input, then closes with OK.
    void accept() override;

public slots:
    void OnWrite();
    void OnChoosePort();
    void OnConnect();
    void OnGerman();
    void OnEnglish();
    void OnAbout();

protected:
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // Enter in the key number or key field writes (when "Schreiben" is
    // enabled) and never closes the dialog; Esc still closes it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void InitDialog();
    void ReadDeviceType();
    void EnableKeyControls(bool enable);
    void RejectInput(QWidget *control, const QString &message, int icon);

    int m_linkHandle = 0;
    QString m_portName;
    QString m_deviceType;
    QString m_keyText;
    int m_keyNumber = 1;
    int m_capability = 0;
    int m_language = 0;
    int m_frequency = -1;
    bool m_initialised = false;

    QToolButton *m_germanButton = nullptr;
    QToolButton *m_englishButton = nullptr;
    QToolButton *m_infoButton = nullptr;
    QLabel *m_portLabel = nullptr;
    QToolButton *m_choosePortButton = nullptr;
    QPushButton *m_connectButton = nullptr;
    QLabel *m_deviceTypeLabel = nullptr;
    QRadioButton *m_lfButton = nullptr;
    QRadioButton *m_hfButton = nullptr;
    QLineEdit *m_keyNumberEdit = nullptr;
    QLineEdit *m_keyTextEdit = nullptr;
    QPushButton *m_writeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QButtonGroup *m_languageGroup = nullptr;
    QButtonGroup *m_frequencyGroup = nullptr;
};
