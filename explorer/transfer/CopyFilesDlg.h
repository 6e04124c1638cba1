#pragma once

#include "explorer/transfer/CopyJob.h"

#include <QByteArray>
#include <QDialog>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>
#include <thread>

class CKVExplorerDoc;
class CQelExplorerItem;
class QLabel;
class QProgressBar;
class QPushButton;
struct DeviceFileEntry;

// Dialog 138 "Dateien kopieren": runs one copy job on a worker thread and
// shows its progress, the files of the job in the upper bar and the bytes
// of the current file in the lower one. "Abbrechen" stops the job after the
// current block; the dialog stays until the worker has ended and then
// reports a failed job once.
class CCopyFilesDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CCopyFilesDlg(QWidget *owner = nullptr);
    ~CCopyFilesDlg() override;

    // The files of the job; fill them and the folder before RunJob.
    // Device entries stay the document's; local records become the job's.
    void SetDeviceEntries(const QList<DeviceFileEntry *> &entries) { m_entries = entries; }
    void SetLocalItems(const QList<CQelExplorerItem *> &items);
    void SetLocalFolder(const QByteArray &folder) { m_folder = folder; }
    // Milliseconds of a steady clock for the elapsed time of an upload;
    // tests put their own in its place.
    void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

    // Runs the job modally: mode 1 copies the device entries into the local
    // folder, mode 2 the local records into the device. notify gets
    // WM_REFRESH_LIST after every file. Nothing happens without items.
    // Returns when the job has ended.
    void RunJob(QObject *notify, CKVExplorerDoc *document, int mode);
    // The job of the last RunJob failed (message 137 was shown).
    bool Failed() const { return m_failed; }
    // The user cancelled the job of the last RunJob (the number of files
    // copied was shown).
    bool Cancelled() const { return m_cancelled; }

    // Asks the user whether the download replaces the local file name:
    // Replace, Replace all, Skip or Cancel. On the user-interface thread.
    OverwriteAnswer AskOverwrite(const QString &name);

    // WM_COPY_PROGRESS: the bars and texts show progress.
    void ShowProgress(const CopyProgress &progress);

    QLabel *CountLabel() const { return m_countLabel; }
    QLabel *FileLabel() const { return m_fileLabel; }
    QProgressBar *CountBar() const { return m_countBar; }
    QProgressBar *FileBar() const { return m_fileBar; }
    QPushButton *CancelButton() const { return m_cancelButton; }

signals:
    // After the display took the values of one progress message.
    void ProgressShown(const CopyProgress &progress);

public slots:
    // Escape and the close box ask the job to stop, like "Abbrechen".
    void reject() override;

protected:
    bool event(QEvent *event) override;

private:
    // The worker's side of the overwrite question: hands it to the
    // user-interface thread and waits for the answer.
    OverwriteAnswer AskFromWorker(const QString &name);
    void AnswerWorker(OverwriteAnswer answer);
    bool StartWorker();
    void OnThreadDone();
    void JoinWorker();

    QLabel *m_countLabel = nullptr;
    QProgressBar *m_countBar = nullptr;
    QLabel *m_fileLabel = nullptr;
    QProgressBar *m_fileBar = nullptr;
    QPushButton *m_cancelButton = nullptr;

    QList<DeviceFileEntry *> m_entries;
    QList<CQelExplorerItem *> m_items;
    QByteArray m_folder;
    std::function<std::int64_t()> m_clock;
    CKVExplorerDoc *m_document = nullptr;
    QObject *m_notify = nullptr;
    std::unique_ptr<CCopyJob> m_job;
    std::unique_ptr<std::thread> m_worker;
    std::atomic<bool> m_workerDone{false};
    bool m_failed = false;
    bool m_cancelled = false;
    // The overwrite question between the worker and this thread.
    std::mutex m_questionLock;
    std::condition_variable m_answered;
    std::optional<OverwriteAnswer> m_answer;
    bool m_closing = false;
};
