/*
 * Modal progress dialog that runs one CCopyJob on a std::thread. RunJob builds the job, hands it
 * the items, and wires its callbacks so that the worker only posts events: progress copies to this
 * dialog, refresh notices to the notify object, and a done message when Run returns. event()
 * dispatches those messages on the user-interface thread. An overwrite question crosses threads
 * the other way: the worker posts it and blocks on a condition variable until AnswerWorker or the
 * destructor releases it. Cancel, Escape and the close box only ask the job to stop; the dialog
 * closes itself from OnThreadDone after joining the worker.
 */
#include "explorer/transfer/CopyFilesDlg.h"

#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/local/ItemInfo.h"
#include "ui_shared/DialogTemplate.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <limits>
#include <system_error>

namespace {

// A progress message carries the values it was posted with, so the display
// never reads what the worker is changing.
class CCopyProgressEvent : public CExplorerMessage
{
public:
    // The values are taken by the posting thread through the job's locked Progress(), so the event
    // owns its own copy.
    explicit CCopyProgressEvent(CopyProgress values)
        : CExplorerMessage(WM_COPY_PROGRESS)
        , progress(std::move(values))
    {
    }
    CopyProgress progress;
};

// The worker asks whether a local file may be replaced.
class COverwriteQuestionEvent : public QEvent
{
public:
    static QEvent::Type EventType()
    {
        // Registered once per process through the function-local static, so the posting worker and
        // event() compare against the same type number.
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    explicit COverwriteQuestionEvent(QString fileName)
        : QEvent(EventType())
        , name(std::move(fileName))
    {
    }
    QString name;
};

// QProgressBar works in int, so larger byte counts are clamped: 5,000,000,000 becomes
// 2,147,483,647, and a negative value becomes 0.
int BarValue(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

CCopyFilesDlg::CCopyFilesDlg(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("CopyFilesDlg"));
    setWindowTitle(KVString(IDS_COPY_CAPTION));
    setModal(true);

    m_countLabel = new QLabel(KVString(IDS_COPY_NO_FILE_YET), this);
    m_countLabel->setObjectName(QStringLiteral("static1000"));
    m_countLabel->setAlignment(Qt::AlignCenter);
    m_countBar = new QProgressBar(this);
    m_countBar->setObjectName(QStringLiteral("progress1003"));
    m_countBar->setTextVisible(false);
    // Until the first progress message the bar shows empty instead of busy.
    m_countBar->setRange(0, 1);
    m_countBar->setValue(0);
    m_fileLabel = new QLabel(this);
    m_fileLabel->setObjectName(QStringLiteral("static1001"));
    m_fileLabel->setAlignment(Qt::AlignCenter);
    m_fileBar = new QProgressBar(this);
    m_fileBar->setObjectName(QStringLiteral("progress1002"));
    m_fileBar->setTextVisible(false);
    m_fileBar->setRange(0, 1);
    m_fileBar->setValue(0);
    m_cancelButton = new QPushButton(KVString(IDS_BUTTON_CANCEL), this);
    m_cancelButton->setObjectName(QStringLiteral("button2"));
    m_cancelButton->setDefault(true);
    connect(m_cancelButton, &QPushButton::clicked, this, &CCopyFilesDlg::reject);

    // The file text needs room for a long name; the template gives the
    // width, PlaceTemplate widens it where a text would be clipped.
    PlaceTemplate(this, QSize(190, 90),
                  {{m_countLabel, QRect(7, 7, 176, 9)},
                   {m_countBar, QRect(7, 18, 176, 11)},
                   {m_fileLabel, QRect(7, 36, 176, 9)},
                   {m_fileBar, QRect(7, 47, 176, 11)},
                   {m_cancelButton, QRect(70, 68, 50, 14)}});
    // A progress box: its size is the template's.
    setFixedSize(size());
}

// Order matters: the job is told to stop first so the block loop ends, then a worker blocked in
// AskFromWorker is released with Cancel, and only then is it joined. The worker's lambdas use
// this, so the join must happen before any member is destroyed.
CCopyFilesDlg::~CCopyFilesDlg()
{
    if (m_job)
        m_job->Cancel();
    {
        // A question still waiting is answered with Cancel.
        std::lock_guard<std::mutex> lock(m_questionLock);
        m_closing = true;
    }
    m_answered.notify_all();
    JoinWorker();
    // Only records that were never handed to a job are still here; RunJob clears the list once the
    // job takes them.
    qDeleteAll(m_items);
}

// The dialog owns the local records until RunJob hands them to the job, so replacing the list
// deletes the previous records.
void CCopyFilesDlg::SetLocalItems(const QList<CQelExplorerItem *> &items)
{
    qDeleteAll(m_items);
    m_items = items;
}

void CCopyFilesDlg::RunJob(QObject *notify, CKVExplorerDoc *document, int mode)
{
    const bool toDevice = mode == CCopyJob::ToDevice;
    // With no document or nothing to copy in the chosen direction, no job starts; the local
    // records are deleted here so they do not outlive the call.
    if (!document || (toDevice ? m_items.isEmpty() : m_entries.isEmpty())) {
        qDeleteAll(m_items);
        m_items.clear();
        return;
    }
    m_notify = notify;
    m_document = document;
    m_failed = false;
    m_cancelled = false;
    m_workerDone = false;
    // Any mode other than ToDevice (2) runs as FromDevice (1).
    m_job = std::make_unique<CCopyJob>(*document, toDevice ? CCopyJob::ToDevice : CCopyJob::FromDevice);
    if (toDevice) {
        m_job->SetLocalItems(m_items);
        // The job now holds the records in unique_ptrs; clearing the list keeps the destructor
        // from deleting them a second time.
        m_items.clear();
    } else {
        m_job->SetDeviceEntries(m_entries);
    }
    m_job->SetLocalFolder(m_folder);
    if (m_clock)
        m_job->SetClock(m_clock);
    // Runs on the worker thread and blocks it until the user answers.
    m_job->SetOverwriteQuestion([this](const QString &name) { return AskFromWorker(name); });

    // The worker reaches the windows only through posted messages.
    m_job->SetProgressCallback([this] {
        // Progress() copies the values under the job's lock while still on the worker thread.
        QCoreApplication::postEvent(this, new CCopyProgressEvent(m_job->Progress()));
    });
    // The pointer is copied now, so the worker's callback never reads the dialog's member.
    QObject *refresh = m_notify;
    m_job->SetFileDoneCallback([refresh] {
        if (refresh)
            QCoreApplication::postEvent(refresh, new CExplorerMessage(WM_REFRESH_LIST));
    });

    // StartWorker has already ended the device job when it fails, so only the message and the
    // state remain to set.
    if (!StartWorker()) {
        ShowMessageBox(parentWidget(), KVString(IDS_COPY_FAILED));
        m_failed = true;
        m_job.reset();
        return;
    }
    // exec returns only when OnThreadDone calls done(); reject() does not close the dialog.
    exec();
    m_job.reset();
}

bool CCopyFilesDlg::StartWorker()
{
    // The idle poll and every other device command stay off the link
    // while the worker holds it.
    if (!m_document->BeginDeviceJob())
        return false;
    try {
        // The thread gets the device link only after BeginDeviceJob succeeded; if the thread
        // cannot be created, std::thread throws system_error and the link is handed back.
        m_worker = std::make_unique<std::thread>([this] {
            m_job->Run();
            // Set before the done message is posted, so OnThreadDone can tell that Run has
            // returned and join will not block.
            m_workerDone = true;
            QCoreApplication::postEvent(this, new CExplorerMessage(WM_COPY_THREAD_DONE));
        });
    } catch (const std::system_error &) {
        m_document->EndDeviceJob();
        return false;
    }
    return true;
}

void CCopyFilesDlg::JoinWorker()
{
    // A worker that was never started or already joined is skipped, so JoinWorker may be called
    // twice.
    if (m_worker && m_worker->joinable())
        m_worker->join();
    m_worker.reset();
}

// The three messages this dialog expects are handled here; every other event goes to QDialog.
bool CCopyFilesDlg::event(QEvent *event)
{
    if (event->type() == QEvent::Type(WM_COPY_PROGRESS)) {
        ShowProgress(static_cast<CCopyProgressEvent *>(event)->progress);
        return true;
    }
    if (event->type() == QEvent::Type(WM_COPY_THREAD_DONE)) {
        OnThreadDone();
        return true;
    }
    if (event->type() == COverwriteQuestionEvent::EventType()) {
        // AskOverwrite opens a nested modal box; its answer then wakes the waiting worker.
        AnswerWorker(AskOverwrite(static_cast<COverwriteQuestionEvent *>(event)->name));
        return true;
    }
    return QDialog::event(event);
}

// Both bars are clamped to their range: with fileSize 1000 and filePosition 1200 the file bar
// shows 1000 of 1000; with fileCount 0 the count bar is 0 of 1.
void CCopyFilesDlg::ShowProgress(const CopyProgress &progress)
{
    // A file of 0 bytes shows an empty bar, not the busy indicator that a
    // range of 0..0 would.
    m_fileBar->setRange(0, qMax(1, BarValue(progress.fileSize)));
    m_fileBar->setValue(progress.fileSize > 0 ? BarValue(qMin(progress.filePosition, progress.fileSize)) : 0);
    m_fileLabel->setText(progress.fileText);
    m_countBar->setRange(0, qMax(1, BarValue(progress.fileCount)));
    m_countBar->setValue(BarValue(qMin(progress.filesDone, progress.fileCount)));
    m_countLabel->setText(progress.countText);
    emit ProgressShown(progress);
}

void CCopyFilesDlg::OnThreadDone()
{
    // A done message without a worker, one that arrives after the join, is ignored.
    if (!m_worker)
        return;
    if (!m_workerDone) {
        // If the flag is not yet visible, the message is posted again instead of blocking the
        // user-interface thread in join.
        QCoreApplication::postEvent(this, new CExplorerMessage(WM_COPY_THREAD_DONE));
        return;
    }
    JoinWorker();
    // Pairs with BeginDeviceJob in StartWorker; the link is handed back only after the worker has
    // ended.
    m_document->EndDeviceJob();
    m_failed = m_job && m_job->Failed();
    // A failure takes precedence, so at most one of the two messages appears.
    m_cancelled = !m_failed && m_job && m_job->Cancelled();
    if (m_failed) {
        ShowMessageBox(this, KVString(IDS_COPY_FAILED));
    } else if (m_cancelled) {
        // The user stopped it: no error, but what was done.
        const CopyProgress progress = m_job->Progress();
        // The first placeholder gets filesCopied and the second fileCount: after three of ten
        // files were copied, 3 and 10.
        ShowMessageBox(this, KVString(IDS_COPY_CANCELLED).arg(progress.filesCopied).arg(progress.fileCount),
                       QMessageBox::Information);
    }
    // Always Rejected; callers learn the outcome from Failed() and Cancelled(), not from the exec
    // result.
    done(QDialog::Rejected);
}

OverwriteAnswer CCopyFilesDlg::AskOverwrite(const QString &name)
{
    // The question names the file and the local folder, decoded from its file-system bytes.
    QMessageBox box(QMessageBox::Question, KVString(IDS_OVERWRITE_CAPTION),
                    KVString(IDS_OVERWRITE_QUESTION).arg(name, QFile::decodeName(m_folder)), QMessageBox::NoButton,
                    this);
    box.setObjectName(QStringLiteral("OverwriteBox"));
    const struct {
        unsigned text;
        QMessageBox::ButtonRole role;
        const char *objectName;
        OverwriteAnswer answer;
    } choices[] = {
        {IDS_REPLACE, QMessageBox::AcceptRole, "replaceButton", OverwriteAnswer::Replace},
        {IDS_REPLACE_ALL, QMessageBox::YesRole, "replaceAllButton", OverwriteAnswer::ReplaceAll},
        {IDS_SKIP, QMessageBox::NoRole, "skipButton", OverwriteAnswer::Skip},
        {IDS_BUTTON_CANCEL, QMessageBox::RejectRole, "cancelButton", OverwriteAnswer::Cancel},
    };
    QList<std::pair<QAbstractButton *, OverwriteAnswer>> buttons;
    for (const auto &choice : choices) {
        QPushButton *button = box.addButton(KVString(choice.text), choice.role);
        button->setObjectName(QLatin1String(choice.objectName));
        buttons.append({button, choice.answer});
    }
    // The first choice, Replace, is the default; the last, Cancel, answers Escape.
    box.setDefaultButton(static_cast<QPushButton *>(buttons.first().first));
    box.setEscapeButton(buttons.last().first);
    box.exec();
    for (const auto &[button, answer] : buttons)
        if (box.clickedButton() == button)
            return answer;
    // Reached when the box closed without any of the four buttons.
    return OverwriteAnswer::Cancel;
}

// Called on the worker thread. The lock stays held while the question is posted and is released
// only inside wait, so AnswerWorker cannot store an answer before the worker waits for it.
OverwriteAnswer CCopyFilesDlg::AskFromWorker(const QString &name)
{
    std::unique_lock<std::mutex> lock(m_questionLock);
    // Once the dialog is closing, no question is posted at all.
    if (m_closing)
        return OverwriteAnswer::Cancel;
    // Clears the answer to the previous file, so it cannot satisfy this wait.
    m_answer.reset();
    QCoreApplication::postEvent(this, new COverwriteQuestionEvent(name));
    m_answered.wait(lock, [this] { return m_answer.has_value() || m_closing; });
    // Woken by the destructor without an answer, the worker gets Cancel.
    return m_answer.value_or(OverwriteAnswer::Cancel);
}

void CCopyFilesDlg::AnswerWorker(OverwriteAnswer answer)
{
    {
        std::lock_guard<std::mutex> lock(m_questionLock);
        m_answer = answer;
    }
    // Notified after the lock is released, so the woken worker does not block on it at once.
    m_answered.notify_all();
}

void CCopyFilesDlg::reject()
{
    // Only a running job is asked to stop; the dialog stays open until the worker reports that it
    // has ended.
    if (m_job && m_worker)
        m_job->Cancel();
}
