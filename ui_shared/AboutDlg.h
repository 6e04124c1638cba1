#pragma once

#include <QDialog>

class CBitmapStatic;
class CLabel;
class QLabel;

// Dialog 100, the about box: the program name and version, the maker's
// address, the e-mail and web address as links, and bitmap 129. Caption and
// version text come from the program's own string table (IDS_ABOUT_CAPTION,
// IDS_ABOUT_VERSION), the maker's lines from the shared one.
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);

    QLabel *VersionLabel() const { return m_version; }   // control 101
    CBitmapStatic *Bitmap() const { return m_bitmap; }   // control 102
    CLabel *MailLink() const { return m_mail; }          // control 103
    CLabel *WebLink() const { return m_web; }            // control 104

private:
    void InitDialog();

    QLabel *m_version = nullptr;
    CBitmapStatic *m_bitmap = nullptr;
    CLabel *m_mail = nullptr;
    CLabel *m_web = nullptr;
};
