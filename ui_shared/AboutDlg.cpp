#include "ui_shared/AboutDlg.h"

#include "ui_shared/BitmapStatic.h"
#include "ui_shared/Label.h"
#include "ui_shared/ProductImages.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/Version.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(KVString(IDS_ABOUT_CAPTION));

    m_bitmap = new CBitmapStatic(this);
    // The object names carry the control numbers 101 to 104 that the accessors in the header list.
    m_bitmap->setObjectName(QStringLiteral("bitmap102"));
    m_bitmap->SetBitmap(AboutBitmap());
    // Once SetBitmap has run, sizeHint is the image size, so the picture is never scaled or
    // cropped.
    m_bitmap->setFixedSize(m_bitmap->sizeHint());

    m_version = new QLabel(KVString(IDS_ABOUT_VERSION), this);
    m_version->setObjectName(QStringLiteral("static101"));
    QFont heading = m_version->font();
    heading.setBold(true);
    // The heading is a quarter larger than the dialog font; for example, 10 pt becomes 12.5 pt.
    heading.setPointSizeF(heading.pointSizeF() * 1.25);
    m_version->setFont(heading);

    m_mail = new CLabel(this);
    m_mail->setObjectName(QStringLiteral("link103"));
    m_mail->ChangeText(IDS_ABOUT_MAIL);
    m_web = new CLabel(this);
    m_web->setObjectName(QStringLiteral("link104"));
    m_web->ChangeText(IDS_ABOUT_WEB);

    auto *text = new QVBoxLayout;
    text->addWidget(m_version);
    text->addSpacing(8);
    for (unsigned id : {IDS_ABOUT_MAKER, IDS_ABOUT_STREET, IDS_ABOUT_CITY}) {
        auto *line = new QLabel(KVString(id), this);
        text->addWidget(line);
    }
    text->addSpacing(6);
    for (unsigned id : {IDS_ABOUT_PHONE, IDS_ABOUT_FAX})
        text->addWidget(new QLabel(KVString(id), this));
    text->addSpacing(6);
    text->addWidget(m_mail);
    text->addWidget(m_web);
    text->addSpacing(6);
    text->addWidget(new QLabel(KVString(IDS_ABOUT_COPYRIGHT), this));
    text->addStretch(1);

    auto *columns = new QHBoxLayout;
    columns->addWidget(m_bitmap, 0, Qt::AlignTop);
    columns->addSpacing(12);
    columns->addLayout(text, 1);

    auto *buttons = new QDialogButtonBox(this);
    // As the default button, OK is pressed by Enter and closes the box through accepted.
    QPushButton *ok = buttons->addButton(KVString(IDS_ABOUT_OK), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    InitDialog();
}

void CAboutDlg::InitDialog()
{
    QFont underlined = font();
    underlined.setUnderline(true);
    for (CLabel *link : {m_mail, m_web}) {
        link->ApplyFontDescription(underlined);
        link->MakeLink(true);
        link->ChangeTextColor(QColor(0, 0, 255));
        link->ChangeLinkCursor(QCursor(Qt::PointingHandCursor));
        // The label's own background would be the button colour; here it
        // sits on the dialog.
        link->ChangeBackColor(palette().color(QPalette::Window));
    }
    m_bitmap->SetTransparentDrawing(true);
    // The label first held only the caption; here the version number is added after a space.
    m_version->setText(KVString(IDS_ABOUT_VERSION) + QLatin1Char(' ') + GetVersionText());
}
