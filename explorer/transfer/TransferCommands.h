#pragma once

#include <QByteArray>
#include <QList>

class CKVExplorerDoc;
class CKVExplorerView;
class CQelExplorerItem;
class CQelExplorerView;
class QObject;
class QWidget;

// Copies local files into the device with the copy dialog: items are files
// of folder and become the job's. notify (the device list) is told after
// every file; the device listing is read again at the end.
void CopyLocalFilesToDevice(const QList<CQelExplorerItem *> &items, const QByteArray &folder,
                            CKVExplorerDoc *document, QWidget *notify);

// Files dropped from another program (local paths): every regular file is
// copied into the device, one job per folder in the order given; anything
// else (folders, vanished files) is left out.
void CopyDroppedFilesToDevice(const QList<QByteArray> &paths, CKVExplorerDoc *document, QWidget *notify);

// Gives the device list its copy commands: 32790 into the folder the local
// list shows, 32786 (and drops) of local files into the device.
void ConnectTransfers(CKVExplorerView *deviceList, CQelExplorerView *localList, CKVExplorerDoc *document);
