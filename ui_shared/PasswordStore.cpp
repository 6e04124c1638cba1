/*
 * Stores the device pairing password in the user's keyring through QtKeychain, and falls back to a
 * copy held in memory for the current run when the keyring refuses it. PasswordStore() creates the
 * keyring store on first use unless SetPasswordStore installed another, and both
 * LoadDevicePassword and SaveDevicePassword go through it. A run state in file-local statics holds
 * the password kept for this run and whether the user has been told about it. Each keyring call
 * blocks in RunJob's local event loop until the job finishes or its time-out runs out.
 */
#include "ui_shared/PasswordStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace {

// The key RunJob uses by default and the one the one-argument constructor stores.
const QString kPasswordKey = QStringLiteral("Device/Password");

// Filled by the finished handler; finished stays false when the time-out quits the loop first, and
// the callers treat that as Unavailable.
struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

// Runs job and waits for it at most timeoutMs. A job that is still running
// then is left to finish and delete itself.
JobOutcome RunJob(QKeychain::Job *job, int timeoutMs, const QString &key = kPasswordKey)
{
    JobOutcome outcome;
    // Auto-delete makes the job delete itself after finished, so RunJob never deletes it, even
    // when it gives up waiting.
    job->setAutoDelete(true);
    // With the fallback off, the library cannot put the secret anywhere other than the keyring.
    job->setInsecureFallback(false);
    job->setKey(key);
    // The loop is the context of both the finished connection and the timer, so once RunJob
    // returns and the loop is destroyed, a late answer no longer reaches the lambda that holds
    // outcome and loop by reference.
    QEventLoop loop;
    // The job deletes itself right after finished: take its answer here.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&outcome, &loop](QKeychain::Job *done) {
        outcome.finished = true;
        outcome.error = done->error();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
            outcome.text = read->textData();
        loop.quit();
    });
    // Whichever comes first, the answer or this timer, quits the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A keyring may ask the user to unlock it; other windows must not take
    // clicks meanwhile, or a dialog could be opened a second time.
    if (!outcome.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

// Function-local static: empty until PasswordStore() or SetPasswordStore() fills it.
std::unique_ptr<CPasswordStore> &InstalledStore()
{
    static std::unique_ptr<CPasswordStore> store;
    return store;
}

// keptForThisRun holds the password a failed save left behind; notKept stays set after the first
// failed save; noticeTaken records that the notice was handed out.
struct RunState {
    std::optional<QString> keptForThisRun;
    bool notKept = false;
    bool noticeTaken = false;
};

RunState &State()
{
    static RunState state;
    return state;
}

} // namespace

CKeyringPasswordStore::CKeyringPasswordStore(int timeoutMs)
    : m_timeoutMs(timeoutMs)
    , m_key(kPasswordKey)
{
}

CKeyringPasswordStore::CKeyringPasswordStore(const QString &key, int timeoutMs)
    : m_timeoutMs(timeoutMs)
    , m_key(key)
{
}

bool CKeyringPasswordStore::SessionBusAvailable()
{
    // The keyring library would otherwise try to launch a bus of its own,
    // which without a desktop session can take long or never answer.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

// No bus or no answer in time gives Unavailable, EntryNotFound gives NotFound, and any other error
// gives Unavailable; password is written only on Ok.
CPasswordStore::Status CKeyringPasswordStore::Read(QString *password)
{
    if (!SessionBusAvailable())
        return Status::Unavailable;
    const JobOutcome outcome =
        RunJob(new QKeychain::ReadPasswordJob(QCoreApplication::applicationName()), m_timeoutMs, m_key);
    if (!outcome.finished)
        return Status::Unavailable;
    switch (outcome.error) {
    case QKeychain::NoError:
        *password = outcome.text;
        return Status::Ok;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    default:
        return Status::Unavailable;
    }
}

// Every failure comes back as Unavailable; Write never reports NotFound.
CPasswordStore::Status CKeyringPasswordStore::Write(const QString &password)
{
    if (!SessionBusAvailable())
        return Status::Unavailable;
    auto *job = new QKeychain::WritePasswordJob(QCoreApplication::applicationName());
    job->setTextData(password);
    const JobOutcome outcome = RunJob(job, m_timeoutMs, m_key);
    return outcome.finished && outcome.error == QKeychain::NoError ? Status::Ok : Status::Unavailable;
}

// Setting available to false makes both calls fail as the keyring would; writes counts successful
// writes only.
CPasswordStore::Status CMemoryPasswordStore::Read(QString *password)
{
    if (!available)
        return Status::Unavailable;
    if (!stored)
        return Status::NotFound;
    *password = *stored;
    return Status::Ok;
}

CPasswordStore::Status CMemoryPasswordStore::Write(const QString &password)
{
    if (!available)
        return Status::Unavailable;
    ++writes;
    stored = password;
    return Status::Ok;
}

// The default store waits 15000 ms for the keyring.
CPasswordStore &PasswordStore()
{
    std::unique_ptr<CPasswordStore> &store = InstalledStore();
    if (!store)
        store = std::make_unique<CKeyringPasswordStore>();
    return *store;
}

void SetPasswordStore(std::unique_ptr<CPasswordStore> store)
{
    InstalledStore() = std::move(store);
    // Resetting the run state gives a newly installed store a fresh start: no kept password and a
    // notice that can be taken again.
    State() = RunState();
}

// The order is the run's own copy, then the store, then the default; NotFound and Unavailable both
// lead to the default.
QString LoadDevicePassword()
{
    if (State().keptForThisRun)
        return *State().keptForThisRun;
    QString password;
    if (PasswordStore().Read(&password) == CPasswordStore::Status::Ok)
        return password;
    return kDefaultDevicePassword;
}

bool SaveDevicePassword(const QString &password)
{
    if (PasswordStore().Write(password) == CPasswordStore::Status::Ok) {
        // Once the keyring takes a password, the run's copy is dropped, so Load reads the keyring
        // again.
        State().keptForThisRun.reset();
        return true;
    }
    State().keptForThisRun = password;
    State().notKept = true;
    return false;
}

// Example: after two failed saves, the first call returns true and the second false, and it stays
// false until SetPasswordStore resets the state.
bool TakePasswordNotKeptNotice()
{
    RunState &state = State();
    if (!state.notKept || state.noticeTaken)
        return false;
    state.noticeTaken = true;
    return true;
}
