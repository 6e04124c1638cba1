// The pairing password in a real keyring. Each case runs in its own process
// on a private session bus (ctest starts it under dbus-run-session with
// keyring_test_bus.conf, a bus that starts no services by itself):
//   noSecretServiceOnTheBus             nothing provides the Secret Service
//   passwordRoundTripThroughTheKeyring  the test starts a keyring daemon
// Outside that set-up (KV_TEST_PRIVATE_BUS unset) both skip, so that a
// developer's own keyring is never touched.

#include "GuiTestMain.h"

#include "ui_shared/PasswordStore.h"
#include "ui_shared/Profile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
const QString kSecretService = QStringLiteral("org.freedesktop.secrets");
const QString kOrganization = QStringLiteral("Qel Applikationen");

bool SettingsFileContains(const QByteArray &text)
{
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}
} // namespace

class KeyringTests : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (qEnvironmentVariableIsEmpty("KV_TEST_PRIVATE_BUS"))
            QSKIP("needs the private session bus that ctest sets up");
        QVERIFY(CKeyringPasswordStore::SessionBusAvailable());
        SetProfileName(kOrganization, QStringLiteral("KV Keyring Test"));
    }

    void noSecretServiceOnTheBus()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecretService));
        const int timeoutMs = 10000;
        CKeyringPasswordStore store(timeoutMs);
        QElapsedTimer clock;
        clock.start();
        QString password;
        QCOMPARE(store.Read(&password), CPasswordStore::Status::Unavailable);
        QCOMPARE(store.Write(QStringLiteral("1234")), CPasswordStore::Status::Unavailable);
        // The bus answers at once that nobody serves the keyring.
        QVERIFY(clock.elapsed() < timeoutMs);

        // The dialogs then keep the password for this run only.
        SetPasswordStore(std::make_unique<CKeyringPasswordStore>(timeoutMs));
        QCOMPARE(LoadDevicePassword(), kDefaultDevicePassword);
        QVERIFY(!SaveDevicePassword(QStringLiteral("1357")));
        QCOMPARE(LoadDevicePassword(), QStringLiteral("1357"));
        QVERIFY(TakePasswordNotKeptNotice());
        QVERIFY(!TakePasswordNotKeptNotice());
        // No plain-text fallback: the keyring library's would write into the
        // program's own settings file (organization, profile name).
        QVERIFY(!SettingsFileContains("1357"));
    }

    void passwordRoundTripThroughTheKeyring()
    {
        const QString daemonProgram = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (daemonProgram.isEmpty())
            QSKIP("gnome-keyring-daemon is not installed");
        QTemporaryDir data;
        QTemporaryDir runtime;
        QVERIFY(data.isValid() && runtime.isValid());

        // A keyring daemon of its own: a new "login" keyring in a temporary
        // folder, unlocked with the password on its standard input.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess daemon;
        daemon.setProcessEnvironment(environment);
        QDBusServiceWatcher watcher(kSecretService, QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        daemon.start(daemonProgram, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                     QStringLiteral("--components=secrets")});
        QVERIFY(daemon.waitForStarted(5000));
        auto stop = qScopeGuard([&] {
            daemon.terminate();
            daemon.waitForFinished(5000);
        });
        daemon.write("keyring-test");
        daemon.closeWriteChannel();
        if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecretService))
            QVERIFY(registered.wait(10000));

        CKeyringPasswordStore store(10000);
        QString password;
        QCOMPARE(store.Read(&password), CPasswordStore::Status::NotFound);
        QCOMPARE(store.Write(QStringLiteral("4711")), CPasswordStore::Status::Ok);
        QCOMPARE(store.Read(&password), CPasswordStore::Status::Ok);
        QCOMPARE(password, QStringLiteral("4711"));

        SetPasswordStore(std::make_unique<CKeyringPasswordStore>(10000));
        QVERIFY(SaveDevicePassword(QStringLiteral("0042")));
        QCOMPARE(LoadDevicePassword(), QStringLiteral("0042"));
        QVERIFY(!TakePasswordNotKeptNotice());

        // Each program keeps its own password, under its profile name.
        SetProfileName(kOrganization, QStringLiteral("KV Other Program"));
        QCOMPARE(store.Read(&password), CPasswordStore::Status::NotFound);

        QVERIFY(!SettingsFileContains("0042"));
    }
};

KV_GUI_TEST_MAIN(KeyringTests)
#include "keyring_tests.moc"
