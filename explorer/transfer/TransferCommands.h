#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class CKVExplorerDoc;
struct DeviceFileEntry;
class CKVExplorerView;
class CQelExplorerItem;
class CQelExplorerView;
class QObject;
class QWidget;

// Copies local files into the device with the copy dialog: items are files
// of folder and become the job's. notify (the device list) is told after
// every file; the device listing is read again at the end. Nothing starts
// without a connected device, and a file of 2 GiB or more (beyond the
// device's sizes) refuses the whole command with a message.
void CopyLocalFilesToDevice(const QList<CQelExplorerItem *> &items, const QByteArray &folder,
                            CKVExplorerDoc *document, QWidget *notify);

// Files dropped from another program (local paths): every regular file is
// copied into the device, one job per folder in the order given; anything
// else (folders, vanished files) is left out.
void CopyDroppedFilesToDevice(const QList<QByteArray> &paths, CKVExplorerDoc *document, QWidget *notify);

// The folders that device files dragged to another program are fetched
// into: one fresh private folder per drag under the temporary folder; the
// one before goes when the next is made, the last one with this object.
class CDragStaging
{
public:
    CDragStaging() = default;
    ~CDragStaging();
    CDragStaging(const CDragStaging &) = delete;
    CDragStaging &operator=(const CDragStaging &) = delete;
    // An empty folder of its own, or empty when none can be made.
    QByteArray NewFolder();

private:
    QByteArray m_folder;
};

// Copies device entries of the current device folder into a new staging
// folder with the copy dialog (cancel, its one message on failure) for a
// program that a drag of them ended over. ready gets the local paths of the
// copies, or none when the job failed or was cancelled, as soon as the job
// has ended (before the dialog's own event loop has returned).
void FetchDeviceFilesForDrag(const QList<DeviceFileEntry> &entries, CKVExplorerDoc *document, QWidget *owner,
                             CDragStaging &staging, const std::function<void(const QList<QByteArray> &)> &ready);

// Gives the device list its copy commands: 32790 into the folder the local
// list shows, 32786 (and drops) of local files into the device.
void ConnectTransfers(CKVExplorerView *deviceList, CQelExplorerView *localList, CKVExplorerDoc *document);
