#pragma once

#include "explorer/CmdTarget.h"
#include "explorer/KVExplorerView.h"

#include <QMainWindow>

class CCommandActions;
class CDocument;
class QStatusBar;
class QToolBar;

// The right pane of the main window: the device side. The device toolbar
// 128 along the top (select device, connect, the folders), the transfer
// toolbar 134 along the left edge (copy from and to the device) and the
// device file list.
class CKVExplorerFrame : public QMainWindow, public CCmdTarget
{
    Q_OBJECT
public:
    CKVExplorerFrame(CCommandActions &actions, CDocument *document, QWidget *parent = nullptr);

    QToolBar *DeviceToolBar() const { return m_deviceToolBar; }
    QToolBar *TransferToolBar() const { return m_transferToolBar; }
    CKVExplorerView *GetView() const { return m_view; }
    CDocument *GetDocument() const { return m_document; }

    // Device list columns 170, 70, 100.
    void SetColumnWidths800();
    // Device list columns 220, 70, 100.
    void SetColumnWidths1024();

    // The narrowest width that shows every button of the device toolbar
    // beside the transfer toolbar and a strip of the list.
    int MinimumUsableWidth() const;
    // The lowest height that shows both copy buttons below the device
    // toolbar.
    int MinimumUsableHeight() const;

    // The view first, then the document, then the frame itself.
    bool OnCmdMsg(int id, CCmdUI *ui) override;

    // The status text of a command: the document's wording first.
    QString GetMessageString(int id) const;
    // The main window's status bar: this pane's prompts appear there.
    QStatusBar *GetMessageBar() const;

private:
    CDocument *m_document;
    QToolBar *m_deviceToolBar = nullptr;
    QToolBar *m_transferToolBar = nullptr;
    CKVExplorerView *m_view = nullptr;
};
