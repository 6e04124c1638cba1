#pragma once

#include <QString>

// The explorer's settings store: organization "Qel Applikationen", profile
// "KV Explorer"; sections, value names and defaults of every value.

inline const QString kOrganization = QStringLiteral("Qel Applikationen");
inline const QString kProfileName = QStringLiteral("KV Explorer");

inline const QString kSectionSettings = QStringLiteral("Settings");
inline const QString kSectionPort = QStringLiteral("Port");
inline const QString kSectionDevice = QStringLiteral("Device");
inline const QString kSectionDeviceList = QStringLiteral("KVExplorerView");
inline const QString kSectionLocalList = QStringLiteral("QelExplorerView");

// "Settings"
inline const QString kKeyMainWindowSizeX = QStringLiteral("MainWindowSizeX");
inline const QString kKeyMainWindowSizeY = QStringLiteral("MainWindowSizeY");
inline const QString kKeyMainWindowPosX = QStringLiteral("MainWindowPosX");
inline const QString kKeyMainWindowPosY = QStringLiteral("MainWindowPosY");
inline const QString kKeyMainSplitterPos = QStringLiteral("MainSplitterPos");
inline const QString kKeyLanguage = QStringLiteral("Sprache");
inline const QString kKeyWorkingDir = QStringLiteral("WorkingDir");
inline const QString kKeyLastUsedId = QStringLiteral("LastUsedID");
inline const QString kKeyExpertMode = QStringLiteral("ExpertMode");
inline const QString kKeyClockSync = QStringLiteral("Zeitkalibrierung");
// Non-zero: deleting device files asks first (the question can switch it off).
inline const QString kKeyConfirmDeviceDelete = QStringLiteral("ConfirmDeviceDelete");
inline const QString kKeyExplorerSplitterPos = QStringLiteral("ExplorerSplitterPos");
inline const QString kKeyExplorerPath = QStringLiteral("ExplorerPath");
inline const QString kKeyExplorerPathId = QStringLiteral("ExplorerPathID");
// "Port"
inline const QString kKeyPortTimeout = QStringLiteral("Timeout");
inline const QString kKeyPortName = QStringLiteral("Name");
inline const QString kKeyPortSerialListing = QStringLiteral("COMAktiv");
// "Device"
inline const QString kKeyDevicePassword = QStringLiteral("Password");
// list sections
inline const QString kKeyColumnWidths = QStringLiteral("ColumnWidths");
inline const QString kKeySortOrder = QStringLiteral("SortOrder");

constexpr int kDefaultMainWindowSizeX = 800;
constexpr int kDefaultMainWindowSizeY = 570;
constexpr int kDefaultMainWindowPosX = 0;
constexpr int kDefaultMainWindowPosY = 0;
constexpr int kDefaultMainSplitterPos = 405;
constexpr int kDefaultLanguage = 0;            // 0 German, > 0 English
constexpr int kDefaultLastUsedId = 32793;      // the application folder
constexpr int kDefaultExpertMode = 0;
constexpr int kDefaultClockSync = 0;
constexpr int kDefaultConfirmDeviceDelete = 1;
constexpr int kDefaultExplorerSplitterPos = 165;
constexpr int kDefaultDocumentPortTimeout = 300;  // as the document reads it
constexpr int kDefaultDialogPortTimeout = 5000;   // as the port dialog reads it

// The framework's recent-file list: section and number of entries.
inline const QString kSectionRecentFiles = QStringLiteral("Recent File List");
constexpr int kRecentFileCount = 4;
