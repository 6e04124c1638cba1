#pragma once

#include "ui_shared/MessageWindow.h"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QPushButton;

// What differs between the explorer's device search dialog and the key
// writer's.
struct DeviceSearchVariant {
    int dialogId = 211;
    QSize templateUnits;          // dialog units
    QRect groupBox;
    int connectButtonId = 1026;
    QRect connectButton;
    bool closeButton = false;     // a default "Schliessen" button (id 1)
    QRect closeButtonRect;
    int listBufferSize = 1024;    // bytes for the device library's name lists
    int searchTimeMs = 4000;
    unsigned loadingTextId = 0;   // the "Liste laden" message
    int loadingTextMs = 10000;
    MessageWindowStyle messageStyle = MessageWindowStyle::Explorer;

    static DeviceSearchVariant Explorer();
    static DeviceSearchVariant KeyWriter();
};

// Dialog 211 "Gerät suchen": lists the paired devices of the product family
// (marked " *") and those a search finds, and pairs the selected one with
// the 4-digit password. It searches on its own once it is shown. After it
// has closed (by OK or cancel alike) ResultName() is the device paired last,
// empty when none was.
class CDeviceSearchDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CDeviceSearchDlg(const DeviceSearchVariant &variant, QWidget *parent = nullptr);

    QString ResultName() const { return m_resultName; }
    QString Password() const { return m_password; }
    QStringList Entries() const { return m_entries; }
    const DeviceSearchVariant &Variant() const { return m_variant; }

    QListWidget *List() const { return m_list; }
    QLineEdit *PasswordEdit() const { return m_passwordEdit; }
    QPushButton *SearchButton() const { return m_searchButton; }
    QPushButton *ConnectButton() const { return m_connectButton; }
    // Only in the key writer's dialog; nullptr otherwise.
    QPushButton *CloseButton() const { return m_closeButton; }

    // An entry ends with " *" when its device is paired already.
    static bool IsMarked(const QString &entry);

    // Lists the paired devices and searches up to three times for new ones.
    void RunSearch();
    // Selects the first unmarked entry; false, with the selection unchanged,
    // when there is none.
    bool SelectFirstUnmarked();

    // Stores the password, then closes with OK.
    void accept() override;

public slots:
    void OnSearch();
    void OnConnectDevice();
    void OnSelChangeList();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void ExchangeData(bool save);
    // Searches once and appends the names not listed as paired. The
    // library's negative result, else the number of entries.
    int MergeSearchResults();
    int SelectedRow() const;
    void ShowMessage(unsigned textId, int durationMs, QWidget *owner);

    DeviceSearchVariant m_variant;
    QStringList m_entries;
    QString m_resultName;
    QString m_password;
    QString m_lePin;

    QListWidget *m_list = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QPushButton *m_searchButton = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_closeButton = nullptr;
};
