/*
 * Sets up the key writer program around one modal dialog. The constructor registers the built-in
 * German texts. InitInstance reads its two options, names the settings profile and loads the
 * English library when the stored choice asks for it. It then builds the dialog on its own stack
 * and runs it, and afterwards stores a new language and restarts the program when a flag button
 * ended the run. m_dialog points at that dialog only while exec runs, which is what OnHelp relies
 * on. ExitInstance unloads the library after InitInstance has returned.
 */
#include "tagsmith/KVTagsmithApp.h"

#include "tagsmith/KVTagsmithDlg.h"
#include "tagsmith/TagsmithImages.h"
#include "tagsmith/TagsmithResources.h"
#include "tagsmith/TagsmithStrings.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/ShellOpen.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitHook.h"

#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <cstdio>

namespace {
const QString kOrganization = QStringLiteral("Qel Applikationen");
const QString kProfileName = QStringLiteral("KV520 Tagsmith");
const QString kSectionSettings = QStringLiteral("Settings");
const QString kKeyLanguage = QStringLiteral("Sprache");

// How long a scripted run waits for the connection before its picture.
constexpr int kScreenshotDelayMs = 3000;
} // namespace

CKVTagsmithApp::CKVTagsmithApp(QObject *parent)
    : QObject(parent)
{
    // The German table goes in as the built-in texts, so every string exists before any English
    // library is loaded; TagsmithGermanStrings fills count.
    int count = 0;
    const KVStringResource *german = TagsmithGermanStrings(&count);
    CStringTable::Instance().AddBuiltIn(german, count);
}

CKVTagsmithApp::~CKVTagsmithApp() = default;

CKVTagsmithDlg *CKVTagsmithApp::Dialog() const
{
    return m_dialog;
}

bool CKVTagsmithApp::InitInstance(const QStringList &commandLine)
{
    bool connectAtStart = false;
    QString screenshotPath;
    // Other arguments are ignored, and a repeated --screenshot= keeps the last one; mid(13) turns
    // "--screenshot=a.png" into "a.png".
    for (const QString &argument : commandLine) {
        if (argument == QLatin1String("--connect"))
            connectAtStart = true;
        else if (argument.startsWith(QLatin1String("--screenshot=")))
            screenshotPath = argument.mid(int(qstrlen("--screenshot=")));
    }

    // The profile is named here, before GetProfileInt below reads the stored language from it.
    SetProfileName(kOrganization, kProfileName);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("KV Tagsmith"));
    QApplication::setWindowIcon(TagsmithIcon());

    // A missing or unloadable English library leaves German, and the stored
    // choice stays until a flag button changes it.
    int language = 0;
    // The library is only tried when the stored value is above 0, and language becomes 1 only when
    // it also loads.
    if (GetProfileInt(kSectionSettings, kKeyLanguage, 0) > 0
        && CStringTable::Instance().LoadResourceLibrary(EnglishResourceLibraryPath()))
        language = 1;

    // The dialog lives only for this call; the QPointer in m_dialog serves Dialog() and OnHelp and
    // is cleared once exec returns.
    CKVTagsmithDlg dialog;
    m_dialog = &dialog;
    dialog.SetLanguageChoice(language);
    InstallQtWaitHook(&dialog);
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), &dialog);
    connect(help, &QShortcut::activated, this, &CKVTagsmithApp::OnHelp);
    if (connectAtStart) {
        // A zero delay runs once exec's event loop starts; the click goes through OnConnect like a
        // user's, and only when a stored port enabled the button.
        QTimer::singleShot(0, &dialog, [&dialog] {
            if (dialog.ConnectButton()->isEnabled() && !dialog.ConnectButton()->isChecked())
                dialog.ConnectButton()->click();
        });
    }
    if (!screenshotPath.isEmpty()) {
        // After 3000 ms the picture's path goes to stdout, or a message to stderr, and reject ends
        // exec without a language result.
        QTimer::singleShot(kScreenshotDelayMs, &dialog, [&dialog, screenshotPath] {
            const bool saved = dialog.grab().save(screenshotPath);
            std::fprintf(saved ? stdout : stderr, saved ? "%s\n" : "cannot write %s\n", qPrintable(screenshotPath));
            dialog.reject();
        });
    }
    // The hook sees the dialog after the timers are queued and before it runs.
    if (m_dialogHook)
        m_dialogHook(&dialog);

    m_result = dialog.exec();
    RemoveQtWaitHook();
    m_dialog = nullptr;

    // Only OnGerman and OnEnglish end exec with these ids; German is stored as 0 and English as 1
    // for the restarted program.
    if (m_result == IDC_GERMAN || m_result == IDC_ENGLISH) {
        WriteProfileInt(kSectionSettings, kKeyLanguage, m_result == IDC_GERMAN ? 0 : 1);
        // The new instance reads the new language; this one ends.
        ShellStartProgram(GetProgramFilePath(), {}, GetProgramDirectory());
    }
    return false;
}

int CKVTagsmithApp::ExitInstance(int exitCode)
{
    CStringTable::Instance().UnloadResourceLibrary();
    return exitCode;
}

void CKVTagsmithApp::OnHelp()
{
    // m_dialog is null once the dialog has ended, so the manual then opens without a parent.
    ShellOpenManual(m_dialog, GetProgramDirectory(), QStringLiteral(KV_TAGSMITH_MANUAL));
}
