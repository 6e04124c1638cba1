/*
 * Wires the device list's copy commands to the local list and runs every transfer through the copy
 * dialog. ConnectTransfers installs handlers that hold QPointers, so a command does nothing once
 * its views or document are gone. Copies into the device go through CopyLocalFilesToDevice, which
 * checks the connection and file sizes, runs the job and re-reads the listing.
 * CopyDroppedFilesToDevice groups dropped paths by folder into such calls. Drags out of the device
 * list copy files into a folder owned by one CDragStaging shared by the fetch handler, which
 * removes that folder when the next is made or when it is destroyed.
 */
#include "explorer/transfer/TransferCommands.h"

#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerView.h"
#include "explorer/local/ItemInfo.h"
#include "explorer/local/QelExplorerView.h"
#include "explorer/transfer/CopyFilesDlg.h"

#include "explorer/DeviceFileEntry.h"
#include "explorer/ExplorerResources.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The device keeps file sizes and positions in 32 bits with a sign.
constexpr qint64 kLargestDeviceFile = 0x7FFFFFFF;

QByteArray JoinPath(const QByteArray &folder, const QByteArray &name)
{
    // Avoids a doubled slash when the folder is the root: "/" and "a" give "/a", "/tmp" and "a"
    // give "/tmp/a".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The first of items that the device cannot take for its size, or none.
const CQelExplorerItem *TooLargeForDevice(const QList<CQelExplorerItem *> &items, const QByteArray &folder)
{
    for (const CQelExplorerItem *item : items) {
        struct stat st {};
        // Only files whose size stat reports above 0x7FFFFFFF count; a file that cannot be stat'ed
        // passes this check.
        if (::stat(JoinPath(folder, item->rawName).constData(), &st) == 0 && st.st_size > kLargestDeviceFile)
            return item;
    }
    return nullptr;
}

// Removes a folder of plain files made for a drag, whatever bytes their
// names have.
void RemoveStagingFolder(const QByteArray &folder)
{
    if (DIR *dir = ::opendir(folder.constData())) {
        // Entries are removed with unlinkat and no flags, which removes files only; the staging
        // folder holds plain files, so there is no recursion.
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            // readdir also lists "." and "..", which must not be unlinked.
            if (name != "." && name != "..")
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(folder.constData());
}

} // namespace

CDragStaging::~CDragStaging()
{
    if (!m_folder.isEmpty())
        RemoveStagingFolder(m_folder);
}

QByteArray CDragStaging::NewFolder()
{
    // The files of the drag before have long reached their target.
    if (!m_folder.isEmpty())
        RemoveStagingFolder(m_folder);
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/kv-explorer-drag-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder; on failure m_folder becomes
    // empty, so the destructor and the next call remove nothing.
    m_folder = ::mkdtemp(pattern.data()) ? pattern : QByteArray();
    return m_folder;
}

void FetchDeviceFilesForDrag(const QList<DeviceFileEntry> &entries, CKVExplorerDoc *document, QWidget *owner,
                             CDragStaging &staging, const std::function<void(const QList<QByteArray> &)> &ready)
{
    // ready is still called with an empty list, so the caller's drag always gets an answer.
    if (entries.isEmpty() || !document || !document->IsConnected()) {
        ready({});
        return;
    }
    const QByteArray folder = staging.NewFolder();
    if (folder.isEmpty()) {
        ShowMessageBox(owner, KVString(IDS_COPY_FAILED));
        ready({});
        return;
    }
    // The dialog takes pointers to entries, and the caller's list is const, so the entries are
    // copied into a local list that lives as long as the dialog.
    QList<DeviceFileEntry> copies = entries;
    QList<DeviceFileEntry *> pointers;
    for (DeviceFileEntry &entry : copies)
        pointers.append(&entry);
    CCopyFilesDlg dialog(owner);
    // The job has ended when the dialog finishes: the files are there.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&] {
        QList<QByteArray> paths;
        for (const DeviceFileEntry &entry : std::as_const(copies)) {
            const QByteArray path =
                JoinPath(folder, entry.rawName.isEmpty() ? DeviceNameBytes(entry.name) : entry.rawName);
            struct stat st {};
            // A job cancelled between two files hands over nothing.
            if (dialog.Failed() || ::stat(path.constData(), &st) != 0) {
                // All or nothing: one missing file makes the whole drag hand over no paths.
                paths.clear();
                break;
            }
            paths.append(path);
        }
        ready(paths);
    });
    dialog.SetDeviceEntries(pointers);
    dialog.SetLocalFolder(folder);
    dialog.RunJob(nullptr, document, CCopyJob::FromDevice);
    // A job that could not start never showed the dialog.
    ready({});
}

void CopyLocalFilesToDevice(const QList<CQelExplorerItem *> &items, const QByteArray &folder,
                            CKVExplorerDoc *document, QWidget *notify)
{
    // Nothing runs without a device, however the command was reached.
    if (items.isEmpty() || !document || !document->IsConnected()) {
        // This function owns items; when no job runs they are freed here.
        qDeleteAll(items);
        return;
    }
    // One file over the limit refuses the whole batch, so no partial copy starts: a 3 GiB file
    // among ten small ones stops all ten.
    if (const CQelExplorerItem *large = TooLargeForDevice(items, folder)) {
        ShowMessageBox(notify ? notify->window() : nullptr, KVString(IDS_FILE_TOO_LARGE_FOR_DEVICE).arg(large->name));
        qDeleteAll(items);
        return;
    }
    {
        // Scoped so the dialog is destroyed before Refresh re-reads the device listing.
        CCopyFilesDlg dialog(notify ? notify->window() : nullptr);
        dialog.SetLocalItems(items);
        dialog.SetLocalFolder(folder);
        dialog.RunJob(notify, document, CCopyJob::ToDevice);
    }
    document->Refresh();
}

void CopyDroppedFilesToDevice(const QList<QByteArray> &paths, CKVExplorerDoc *document, QWidget *notify)
{
    // The folder of the batch being gathered; files from the same folder in a row share one job.
    QByteArray folder;
    QList<CQelExplorerItem *> items;
    // Hands the gathered items to CopyLocalFilesToDevice, which takes ownership, then clears the
    // list so the same pointers are never passed twice.
    const auto flush = [&] {
        if (!items.isEmpty())
            CopyLocalFilesToDevice(items, folder, document, notify);
        items.clear();
    };
    for (const QByteArray &path : paths) {
        struct stat st {};
        const int slash = path.lastIndexOf('/');
        // Skips paths with no slash or ending in one, and anything stat does not report as a
        // regular file; stat follows links, so a link to a file counts.
        if (slash < 0 || slash + 1 >= path.size() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A file right under the root keeps "/" as its folder: "/a.txt" gives folder "/" and name
        // "a.txt".
        const QByteArray itemFolder = slash == 0 ? QByteArray("/") : path.left(slash);
        // Only consecutive paths share a job: /a/x, /b/y, /a/z make three jobs.
        if (itemFolder != folder)
            flush();
        folder = itemFolder;
        auto *item = new CQelExplorerItem;
        item->rawName = path.mid(slash + 1);
        item->name = QFile::decodeName(item->rawName);
        // The size is cast to 32 bits here, but CopyLocalFilesToDevice stats each file again
        // before checking it against the device limit.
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
    // QPointers let the stored handlers outlive the views and document: each handler checks them
    // and does nothing once any is destroyed.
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
        // The collected items pass to CopyLocalFilesToDevice, which owns them from here; the
        // device list is the widget it notifies.
        CopyLocalFilesToDevice(items, local->SelectedFolder(), doc, device);
    };
    handlers.copyPathsToDevice = [device, doc](const QList<QByteArray> &paths) {
        if (device && doc)
            CopyDroppedFilesToDevice(paths, doc, device);
    };
    // One staging object shared by every copy of the handler, so each drag replaces the folder of
    // the one before and the last folder goes when the handler is destroyed.
    auto staging = std::make_shared<CDragStaging>();
    handlers.fetchForDrag = [device, doc, staging](const QList<DeviceFileEntry> &entries,
                                                   const std::function<void(const QList<QByteArray> &)> &ready) {
        // ready is called on both branches, so a drag never waits without an answer.
        if (device && doc)
            FetchDeviceFilesForDrag(entries, doc, device->window(), *staging, ready);
        else
            ready({});
    };
    deviceList->SetCopyHandlers(std::move(handlers));
}
