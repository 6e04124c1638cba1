/*
 * Runs the program's life from start to end. The constructor registers the German texts and the
 * program-level command handlers. InitInstance reads the settings, picks the language, builds the
 * document and main window, and opens a document or starts a new one. ExitInstance takes
 * everything down again and can start the program once more. A language change stores the choice
 * and closes the window; ExitInstance then sees the pending restart and relaunches, so the new
 * language is loaded at the next start. The document comes from a replaceable factory and the
 * first-start screen from a replaceable provider.
 */
#include "explorer/KVExplorerApp.h"

#include "explorer/Document.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/ExplorerStrings.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/MainFrame.h"
#include "explorer/ToolbarImages.h"
#include "ui_shared/AboutDlg.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/QtTranslations.h"
#include "ui_shared/Shell.h"
#include "ui_shared/ShellOpen.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitHook.h"

#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {
// How long a scripted run waits for the connection and the first listing
// before it takes its picture.
constexpr int kScreenshotDelayMs = 3000;
} // namespace

// Set in the constructor and cleared only by the destructor of that same object, so Instance()
// answers null before construction and after destruction.
CKVExplorerApp *CKVExplorerApp::s_instance = nullptr;

// By default the first-start screen comes from PrimaryScreen and the document is a CKVExplorerDoc.
// Both can be replaced with the setters, and they are first called in InitInstance, so replacing
// them before that call takes effect.
CKVExplorerApp::CKVExplorerApp(QObject *parent)
    : QObject(parent)
    , m_screen(&CKVExplorerApp::PrimaryScreen)
    , m_documentFactory([] { return std::make_unique<CKVExplorerDoc>(); })
{
    s_instance = this;
    int count = 0;
    const KVStringResource *german = ExplorerGermanStrings(&count);
    // The German table goes in as built-in text before anything asks for a string; English comes
    // only from the library that InitInstance may load.
    CStringTable::Instance().AddBuiltIn(german, count);
    MapCommands();
}

CKVExplorerApp::~CKVExplorerApp()
{
    // The frame is deleted before the document it was built around. m_mainFrame is a QPointer, so
    // when ExitInstance has already deleted the frame this deletes null.
    delete m_mainFrame;
    m_document.reset();
    // Another object may have taken the slot since; only this object's own registration is
    // cleared.
    if (s_instance == this)
        s_instance = nullptr;
}

CKVExplorerApp *CKVExplorerApp::Instance()
{
    return s_instance;
}

ScreenArea CKVExplorerApp::PrimaryScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024 x 768 screen with the same work area is assumed, which
    // makes the first start choose the 1024 standard size.
    if (!screen)
        return {QSize(1024, 768), QRect(0, 0, 1024, 768)};
    // size is the whole screen and decides the standard size; workArea is the available geometry,
    // without the areas the window system reserves, and is where the window gets centred.
    return {screen->geometry().size(), screen->availableGeometry()};
}

void CKVExplorerApp::MapCommands()
{
    // The size commands do nothing while there is no frame; because m_mainFrame is a QPointer, a
    // frame that was already deleted also reads as null here.
    MapCommand(ID_STANDARD_SIZE_800, [this] {
        if (m_mainFrame)
            m_mainFrame->SetStandardSize800();
    });
    MapCommand(ID_STANDARD_SIZE_1024, [this] {
        if (m_mainFrame)
            m_mainFrame->SetStandardSize1024();
    });
    MapCommand(ID_STANDARD_SIZE, [this] { OnStandardSizeMenu(); });
    // Exactly one language entry is checked: English while the English library is loaded, German
    // otherwise.
    MapCommand(ID_LANGUAGE_GERMAN, [this] { OnLanguageGerman(); }, [this](CCmdUI &ui) { ui.SetCheck(!IsEnglish()); });
    MapCommand(ID_LANGUAGE_ENGLISH, [this] { OnLanguageEnglish(); }, [this](CCmdUI &ui) { ui.SetCheck(IsEnglish()); });
    // The tool and manual commands are enabled only while their file exists in the program folder,
    // and the check is repeated on every command-state update.
    MapCommand(ID_IMAGE_CONVERTER, [this] { OnImageConverter(); },
               [](CCmdUI &ui) { ui.Enable(FileExistsInProgramDirectory(QStringLiteral(KV_IMAGECONV_PROGRAM))); });
    MapCommand(ID_TAGSMITH, [this] { OnTagsmith(); },
               [](CCmdUI &ui) { ui.Enable(FileExistsInProgramDirectory(QStringLiteral(KV_TAGSMITH_PROGRAM))); });
    MapCommand(ID_BASIC_HELP, [this] { OnBasicHelp(); },
               [](CCmdUI &ui) { ui.Enable(FileExistsInProgramDirectory(QStringLiteral(KV_BASIC_MANUAL))); });
    MapCommand(ID_HELP, [this] { OnHelp(); });
    MapCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    MapCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
    MapCommand(ID_APP_EXIT, [this] { OnAppExit(); });
}

CMainFrame *CKVExplorerApp::MainFrame() const
{
    return m_mainFrame;
}

bool CKVExplorerApp::IsEnglish() const
{
    // The language is not a stored flag. It is whether a library is loaded, so a failed English
    // load at start-up leaves the program reporting, and behaving, as German.
    return CStringTable::Instance().HasResourceLibrary();
}

bool CKVExplorerApp::InitInstance(const QStringList &commandLine)
{
    // Options of the demo and of scripted runs; what remains is the optional
    // document file path.
    QStringList arguments;
    bool connectAtStart = false;
    QString screenshotPath;
    // Only the exact word "--connect" and words starting with "--screenshot=" are options.
    // Anything else, including unknown "--" words, is kept as a positional argument, and only the
    // first one is used as the document path. For "--screenshot=out.png", mid(13) leaves
    // "out.png".
    for (const QString &argument : commandLine) {
        if (argument == QLatin1String("--connect"))
            connectAtStart = true;
        else if (argument.startsWith(QLatin1String("--screenshot=")))
            screenshotPath = argument.mid(int(qstrlen("--screenshot=")));
        else
            arguments.append(argument);
    }

    // The profile names have to be set before the first GetProfileInt call, because every setting
    // below is read from this store.
    SetProfileName(kOrganization, kProfileName);
    QApplication::setWindowIcon(ProgramIcon());

    // 0 only when no window size was ever stored: the first start.
    const int firstStartWidth = GetProfileInt(kSectionSettings, kKeyMainWindowSizeX, 0);

    // A missing or unloadable English library leaves German, silently.
    if (GetProfileInt(kSectionSettings, kKeyLanguage, kDefaultLanguage) > 0)
        CStringTable::Instance().LoadResourceLibrary(EnglishResourceLibraryPath());
    // Qt's own dialogs speak the language of the interface.
    InstallQtTranslations(IsEnglish() ? QStringLiteral("en") : QStringLiteral("de"));

    // The document and frame are made only after the language is chosen, so their texts come from
    // the chosen table. A factory replaced after this point has no effect on this run.
    m_document = m_documentFactory();
    m_mainFrame = new CMainFrame(this, m_document.get());
    // The document gets the frame back as its main window; it uses that window as the owner of its
    // message boxes and as the target of its status-progress events.
    m_document->SetMainWindow(m_mainFrame);
    // A command the document posts runs along the route once the current
    // one has finished.
    connect(m_document.get(), &CDocument::CommandPosted, m_mainFrame,
            [frame = m_mainFrame](int id) {
                // The lambda holds a QPointer copy, and the frame is the connection's context
                // object, so a command still queued after the frame is gone is dropped instead of
                // routed.
                if (frame)
                    frame->RouteCommand(id);
            },
            Qt::QueuedConnection);
    InstallQtWaitHook(m_mainFrame);

    // Without a path a new, unconnected document starts; with a path, the first positional
    // argument is opened. If either fails, InitInstance answers false before the window is ever
    // shown.
    const bool processed = arguments.isEmpty() ? m_document->OnNewDocument()
                                               : m_document->OnOpenDocument(arguments.first());
    if (!processed)
        return false;
    // Only a path that actually opened enters the recent-file list.
    if (!arguments.isEmpty())
        AddToRecentFileList(arguments.first());

    // On the first start the standard size follows the full screen size: below 768 in height or
    // 1024 in width, the 800 size is used. A 1280 x 720 screen therefore gets 800, because 720 <
    // 768.
    if (firstStartWidth == 0) {
        const ScreenArea screen = m_screen();
        if (screen.size.height() < 768 || screen.size.width() < 1024)
            m_mainFrame->SetStandardSize800();
        else
            m_mainFrame->SetStandardSize1024();
        // Centring uses the work area. With a work area of (0, 0, 1920, 1040) and a window 1024
        // wide, x is 0 + (1920 - 1024) / 2 = 448.
        const QRect work = screen.workArea;
        m_mainFrame->move(work.x() + (work.width() - m_mainFrame->width()) / 2,
                          work.y() + (work.height() - m_mainFrame->height()) / 2);
    }

    m_mainFrame->show();
    // Command states are brought up to date once the window shows, so toolbars and menus start
    // matching the document.
    m_mainFrame->UpdateCommandUI();
    if (connectAtStart)
        m_document->PostCommand(ID_CONNECT);
    if (!screenshotPath.isEmpty())
        SaveScreenshotAndQuit(screenshotPath);
    return true;
}

void CKVExplorerApp::SaveScreenshotAndQuit(const QString &path)
{
    // Once the start-up commands have run and the lists have been filled.
    QTimer::singleShot(kScreenshotDelayMs, m_mainFrame, [this, path] {
        m_mainFrame->UpdateCommandUI();
        // Pending events are handled first so the picture shows the command states that were just
        // set.
        QCoreApplication::processEvents();
        const bool saved = m_mainFrame->grab().save(path);
        // On success the path is printed to stdout and the exit code is 0. On failure "cannot
        // write" and the path go to stderr and the exit code is 1, so a script can test the exit
        // status.
        std::fprintf(saved ? stdout : stderr, saved ? "%s\n" : "cannot write %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

int CKVExplorerApp::ExitInstance(int exitCode)
{
    // The message windows and the wait hook installed on the frame are removed before the frame is
    // closed and deleted, and the document is freed only after the frame.
    CloseAllMessageWindows();
    RemoveQtWaitHook();
    if (m_mainFrame) {
        m_mainFrame->close();
        delete m_mainFrame;
    }
    m_document.reset();
    CStringTable::Instance().UnloadResourceLibrary();
    if (m_restart) {
        // The flag is cleared before the relaunch, so a second call does not start a second copy.
        // The new process gets no arguments, so a document opened at this start is not reopened.
        m_restart = false;
        ShellStartProgram(GetProgramFilePath(), {}, GetProgramDirectory());
    }
    return exitCode;
}

void CKVExplorerApp::RequestRestart(int language)
{
    // The choice is stored for the next start; start-up reads any value above 0 as English.
    // Closing the main window is what ends this run, and the relaunch then happens in
    // ExitInstance.
    WriteProfileInt(kSectionSettings, kKeyLanguage, language);
    m_restart = true;
    if (m_mainFrame)
        m_mainFrame->close();
}

void CKVExplorerApp::OnLanguageGerman()
{
    // Only a real change restarts the program; choosing the language already in use does nothing.
    if (IsEnglish())
        RequestRestart(0);
}

void CKVExplorerApp::OnLanguageEnglish()
{
    if (!IsEnglish())
        RequestRestart(1);
}

void CKVExplorerApp::OnStandardSizeMenu()
{
    if (!m_mainFrame)
        return;
    QMenu *menu = m_mainFrame->CreateSizeMenu(m_mainFrame);
    // The menu deletes itself once it is closed, so each call builds a fresh one. It opens 8
    // pixels up and to the left of the cursor, so the pointer lands inside it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(QCursor::pos() - QPoint(8, 8));
}

void CKVExplorerApp::OnFileOpen()
{
    // The dialog starts in the stored folder; the folder of the chosen file
    // (or the start folder when nothing was chosen) is stored again.
    const QString stored = GetProfileString(kSectionSettings, kKeyWorkingDir);
    // A stored folder that no longer exists is replaced by the current directory as the dialog's
    // start folder.
    const QString start = QFileInfo(stored).isDir() ? stored : QDir::currentPath();
    const QString path =
        QFileDialog::getOpenFileName(m_mainFrame, QString(), start, KVString(IDS_ALL_FILES_FILTER));
    // The folder is written even on cancel, and then it is the start folder. A vanished stored
    // folder is therefore overwritten with the current directory.
    WriteProfileString(kSectionSettings, kKeyWorkingDir, path.isEmpty() ? start : QFileInfo(path).absolutePath());
    // Without a document the call ends here, after the folder has been stored.
    if (path.isEmpty() || !m_document)
        return;
    if (m_document->OnOpenDocument(path))
        AddToRecentFileList(path);
}

void CKVExplorerApp::OnAppAbout()
{
    CAboutDlg about(m_mainFrame);
    about.exec();
}

void CKVExplorerApp::OnAppExit()
{
    if (m_mainFrame)
        m_mainFrame->close();
}

void CKVExplorerApp::OnHelp()
{
    // The manual and the tools are opened by name from the program folder, with the frame as the
    // parent for any message.
    ShellOpenManual(m_mainFrame, GetProgramDirectory(), QStringLiteral(KV_PROGRAM_MANUAL));
}

void CKVExplorerApp::OnImageConverter()
{
    ShellOpenTool(m_mainFrame, GetProgramDirectory(), QStringLiteral(KV_IMAGECONV_PROGRAM));
}

void CKVExplorerApp::OnTagsmith()
{
    ShellOpenTool(m_mainFrame, GetProgramDirectory(), QStringLiteral(KV_TAGSMITH_PROGRAM));
}

void CKVExplorerApp::OnBasicHelp()
{
    ShellOpenManual(m_mainFrame, GetProgramDirectory(), QStringLiteral(KV_BASIC_MANUAL));
}

void CKVExplorerApp::AddToRecentFileList(const QString &path)
{
    // Moves the path to the front of the list. The new absolute path comes first, stored File1 to
    // File4 follow in order, and empty entries and any copy of the same path are left out. Only
    // the first four are written back. Stored A,B,C,D plus C writes C,A,B,D; plus E writes E,A,B,C
    // and drops D.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files{absolute};
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString file = GetProfileString(kSectionRecentFiles, QStringLiteral("File%1").arg(i));
        if (!file.isEmpty() && file != absolute)
            files.append(file);
    }
    for (int i = 0; i < kRecentFileCount; ++i)
        WriteProfileString(kSectionRecentFiles, QStringLiteral("File%1").arg(i + 1), files.value(i));
}
