#pragma once

#include <QString>

#include <memory>
#include <optional>

// Where the Bluetooth pairing password is kept between runs. It is a secret:
// it goes into the user's keyring, never into the settings file.
class CPasswordStore
{
public:
    enum class Status {
        Ok,
        NotFound,     // the keyring works but holds no password yet
        Unavailable,  // no keyring service, access refused or no answer in time
    };

    virtual ~CPasswordStore() = default;
    virtual Status Read(QString *password) = 0;
    virtual Status Write(const QString &password) = 0;
};

// The user's keyring through QtKeychain (Secret Service), under the profile
// name of the program (the application name) and the key "Device/Password".
// Both calls wait for the keyring while the program's events (but no user
// input) go on, at most timeoutMs; without a session bus they fail at once.
class CKeyringPasswordStore : public CPasswordStore
{
public:
    explicit CKeyringPasswordStore(int timeoutMs = 15000);
    // A store for another secret of the program under its own key.
    CKeyringPasswordStore(const QString &key, int timeoutMs);
    Status Read(QString *password) override;
    Status Write(const QString &password) override;

    // True when a session bus can be reached without starting one.
    static bool SessionBusAvailable();

private:
    int m_timeoutMs;
    QString m_key;
};

// A store in memory for tests.
class CMemoryPasswordStore : public CPasswordStore
{
public:
    std::optional<QString> stored;
    bool available = true;
    int writes = 0;

    Status Read(QString *password) override;
    Status Write(const QString &password) override;
};

// The pairing password as the dialogs see it. Load gives the stored password,
// "8027" when there is none. When the keyring cannot take a password, it is
// kept in memory for the running program only and Load gives it from there.
inline const QString kDefaultDevicePassword = QStringLiteral("8027");
QString LoadDevicePassword();
// True when the keyring took the password; false when it is kept for this
// run only.
bool SaveDevicePassword(const QString &password);
// True once per run, for the first save that the keyring did not take: the
// caller tells the user then.
bool TakePasswordNotKeptNotice();

// The store in force: the keyring unless a test installed another. Setting
// one also forgets the password kept for this run and the notice.
CPasswordStore &PasswordStore();
void SetPasswordStore(std::unique_ptr<CPasswordStore> store);
