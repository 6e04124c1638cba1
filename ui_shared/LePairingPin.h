#pragma once

#include "ui_shared/PasswordStore.h"

#include <QString>

#include <memory>

// The PIN with which LE devices are paired. Like the pairing password it is
// a secret and lives in the user's keyring (key "Device/LePin"), never in the
// settings file; without a stored one it is the devices' factory PIN.
inline const QString kDefaultLePairingPin = QStringLiteral("482659");
QString LoadLePairingPin();
// True when the keyring took it.
bool SaveLePairingPin(const QString &pin);

// The store in force: the keyring unless a test installed another.
CPasswordStore &LePinStore();
void SetLePinStore(std::unique_ptr<CPasswordStore> store);
