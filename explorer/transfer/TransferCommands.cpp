#include "explorer/transfer/TransferCommands.h"

#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerView.h"
#include "explorer/local/ItemInfo.h"
#include "explorer/local/QelExplorerView.h"
#include "explorer/transfer/CopyFilesDlg.h"

#include <QFile>
#include <QPointer>

#include <sys/stat.h>

void CopyLocalFilesToDevice(const QList<CQelExplorerItem *> &items, const QByteArray &folder,
                            CKVExplorerDoc *document, QWidget *notify)
{
    if (items.isEmpty() || !document) {
        qDeleteAll(items);
        return;
    }
    {
        CCopyFilesDlg dialog(notify ? notify->window() : nullptr);
        dialog.SetLocalItems(items);
        dialog.SetLocalFolder(folder);
        dialog.RunJob(notify, document, CCopyJob::ToDevice);
    }
    document->Refresh();
}

void CopyDroppedFilesToDevice(const QList<QByteArray> &paths, CKVExplorerDoc *document, QWidget *notify)
{
    QByteArray folder;
    QList<CQelExplorerItem *> items;
    const auto flush = [&] {
        if (!items.isEmpty())
            CopyLocalFilesToDevice(items, folder, document, notify);
        items.clear();
    };
    for (const QByteArray &path : paths) {
        struct stat st {};
        const int slash = path.lastIndexOf('/');
        if (slash < 0 || slash + 1 >= path.size() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QByteArray itemFolder = slash == 0 ? QByteArray("/") : path.left(slash);
        if (itemFolder != folder)
            flush();
        folder = itemFolder;
        auto *item = new CQelExplorerItem;
        item->rawName = path.mid(slash + 1);
        item->name = QFile::decodeName(item->rawName);
        item->size = std::int32_t(st.st_size);
        item->modified = st.st_mtime;
        items.append(item);
    }
    flush();
}

void ConnectTransfers(CKVExplorerView *deviceList, CQelExplorerView *localList, CKVExplorerDoc *document)
{
    if (!deviceList || !localList || !document)
        return;
    const QPointer<CQelExplorerView> local(localList);
    const QPointer<CKVExplorerView> device(deviceList);
    const QPointer<CKVExplorerDoc> doc(document);
    CKVExplorerView::CopyHandlers handlers;
    handlers.copyFromDevice = [local, doc](const QList<DeviceFileEntry *> &entries) {
        if (local && doc)
            local->ReceiveFilesFromDevice(entries, doc);
    };
    handlers.localSelectionExists = [local] { return local && local->SelectedCount() > 0; };
    handlers.copyToDevice = [local, device, doc] {
        if (!local || !device || !doc)
            return;
        QList<CQelExplorerItem *> items;
        local->CollectSelectedItems(items);
        CopyLocalFilesToDevice(items, local->SelectedFolder(), doc, device);
    };
    handlers.copyPathsToDevice = [device, doc](const QList<QByteArray> &paths) {
        if (device && doc)
            CopyDroppedFilesToDevice(paths, doc, device);
    };
    deviceList->SetCopyHandlers(std::move(handlers));
}
