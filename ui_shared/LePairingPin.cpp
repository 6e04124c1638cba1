#include "ui_shared/LePairingPin.h"

namespace {

std::unique_ptr<CPasswordStore> &InstalledStore()
{
    static std::unique_ptr<CPasswordStore> store;
    return store;
}

} // namespace

CPasswordStore &LePinStore()
{
    std::unique_ptr<CPasswordStore> &store = InstalledStore();
    if (store)
        return *store;
    // Beside the password: in the keyring when the password goes there; a
    // program (a test) that keeps the password elsewhere keeps the PIN in
    // memory rather than reach for the user's keyring.
    if (dynamic_cast<CKeyringPasswordStore *>(&PasswordStore()))
        store = std::make_unique<CKeyringPasswordStore>(QStringLiteral("Device/LePin"), 15000);
    else
        store = std::make_unique<CMemoryPasswordStore>();
    return *store;
}

void SetLePinStore(std::unique_ptr<CPasswordStore> store)
{
    InstalledStore() = std::move(store);
}

QString LoadLePairingPin()
{
    QString pin;
    if (LePinStore().Read(&pin) == CPasswordStore::Status::Ok && !pin.isEmpty())
        return pin;
    return kDefaultLePairingPin;
}

bool SaveLePairingPin(const QString &pin)
{
    return LePinStore().Write(pin) == CPasswordStore::Status::Ok;
}
