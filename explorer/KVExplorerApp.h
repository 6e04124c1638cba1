#pragma once

#include "explorer/CmdTarget.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <memory>

class CDocument;
class CMainFrame;

// The screen the first start sizes the window for: its full size decides the
// standard size, the window is centred in its work area.
struct ScreenArea {
    QSize size;
    QRect workArea;
};

// The explorer's application: reads the settings, chooses the language,
// creates the document and the main window, and handles the program-level
// commands (standard sizes, language, the sibling tools, the manuals, help,
// the about box, opening a document file, exit).
class CKVExplorerApp : public QObject, public CCmdTarget
{
    Q_OBJECT
public:
    using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;

    explicit CKVExplorerApp(QObject *parent = nullptr);
    ~CKVExplorerApp() override;

    // The one application object while it exists.
    static CKVExplorerApp *Instance();

    // Start-up with the command-line arguments after the program name: an
    // optional document file path, and the options --connect (connect to
    // the stored port once the window shows) and --screenshot=FILE (save a
    // picture of the main window a few seconds after the start and end).
    // False when start-up failed; the program then ends.
    bool InitInstance(const QStringList &commandLine);
    // The end: closes the message windows, frees the English library and
    // starts the program again after a language change. Answers exitCode.
    int ExitInstance(int exitCode = 0);

    CMainFrame *MainFrame() const;
    CDocument *Document() const { return m_document.get(); }
    // True while the English library is loaded (the user interface is English).
    bool IsEnglish() const;
    bool RestartPending() const { return m_restart; }

    // The screen of the first start; the primary screen unless replaced.
    void SetScreenProvider(std::function<ScreenArea()> provider) { m_screen = std::move(provider); }
    // Which document the program makes; the device session unless replaced.
    void SetDocumentFactory(DocumentFactory factory) { m_documentFactory = std::move(factory); }

    // The command handlers.
    void OnLanguageGerman();
    void OnLanguageEnglish();
    void OnStandardSizeMenu();
    void OnFileOpen();
    void OnAppAbout();
    void OnAppExit();
    void OnHelp();
    void OnImageConverter();
    void OnTagsmith();
    void OnBasicHelp();

    // Adds a document path to the recent-file list of the settings store.
    static void AddToRecentFileList(const QString &path);

private:
    static ScreenArea PrimaryScreen();
    void MapCommands();
    void RequestRestart(int language);
    void SaveScreenshotAndQuit(const QString &path);

    static CKVExplorerApp *s_instance;
    std::function<ScreenArea()> m_screen;
    DocumentFactory m_documentFactory;
    std::unique_ptr<CDocument> m_document;
    QPointer<CMainFrame> m_mainFrame;
    bool m_restart = false;
};
