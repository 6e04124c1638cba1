// kv-docgen: build-time helper for the installation.
//   kv-docgen pdf OUT.pdf TITLE IN.md [IN.md ...]  renders Markdown into one PDF;
//                                                  images are found relative to each file,
//                                                  "icon:ID" is the toolbar image of command ID
//   kv-docgen icons OUTDIR                         writes the program icons as PNG files
//                                                  (OUTDIR/<size>/kv-explorer.png, ...)
#include "explorer/ToolbarImages.h"
#include "tagsmith/TagsmithImages.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>
#include <QVariant>
#include <cstdio>

namespace {

// Pictures named "icon:ID" (with an alt text: the Markdown reader drops
// pictures without one) are the explorer's toolbar images of command ID,
// as the buttons show them.
void AddToolbarIcons(QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            if (!name.startsWith(QLatin1String("icon:")))
                continue;
            const QIcon icon = CommandIcon(name.mid(5).toInt());
            if (!icon.isNull())
                document.addResource(QTextDocument::ImageResource, QUrl(name),
                                     icon.pixmap(kToolbarImageSize).toImage().scaled(kToolbarImageSize));
        }
    }
}

QImage DocumentImage(const QTextDocument &document, const QString &name)
{
    const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(name));
    if (resource.canConvert<QImage>())
        return resource.value<QImage>();
    return QImage(document.baseUrl().resolved(QUrl(name)).toLocalFile());
}

// Images are drawn at their screen size (scale = device dots per screen
// pixel), those wider than the text at the text width (in device dots).
// The formats are collected first: changing one moves the fragments.
void FitImages(QTextDocument &document, qreal width, qreal scale)
{
    struct Change {
        int position;
        int length;
        QTextImageFormat format;
    };
    QList<Change> changes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat())
                continue;
            QTextImageFormat image = format.toImageFormat();
            const QImage picture = DocumentImage(document, image.name());
            if (picture.isNull())
                continue;
            // The text layout scales image sizes by the same factor.
            const qreal shown = qMin(qreal(picture.width()), width / scale);
            image.setWidth(shown);
            image.setHeight(picture.height() * shown / picture.width());
            changes.append({fragment.position(), fragment.length(), image});
        }
    }
    for (const Change &change : std::as_const(changes)) {
        QTextCursor cursor(&document);
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(change.format);
    }
}

// Each part of a manual (a level-2 heading: one language) after the first
// starts on a page of its own.
void BreakBeforeParts(QTextDocument &document)
{
    bool first = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() != 2)
            continue;
        if (!first) {
            QTextBlockFormat format = block.blockFormat();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(block).setBlockFormat(format);
        }
        first = false;
    }
}

// Tables from Markdown have no cell padding and are as narrow as their
// text measures, which on the printer leaves code spans touching the grid
// lines: padding and the whole text width.
void PadTables(QTextDocument &document)
{
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            QTextTableFormat format = table->format();
            format.setCellPadding(4);
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            table->setFormat(format);
        }
    }
}

int WritePdf(const QString &out, const QString &title, const QStringList &inputs)
{
    QPdfWriter writer(out);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("KV Tools"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    writer.setResolution(150);

    QPainter painter;
    if (!painter.begin(&writer)) {
        std::fprintf(stderr, "kv-docgen: cannot write %s\n", qPrintable(out));
        return 1;
    }
    const QRectF page = writer.pageLayout().paintRectPixels(writer.resolution());
    bool firstPage = true;
    for (const QString &input : inputs) {
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kv-docgen: cannot read %s\n", qPrintable(input));
            return 1;
        }
        QTextDocument document;
        document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(input).absolutePath() + QLatin1Char('/')));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(10);
        document.setDefaultFont(font);
        document.setMarkdown(QString::fromUtf8(file.readAll()));
        PadTables(document);
        BreakBeforeParts(document);
        AddToolbarIcons(document);
        // Layout in the writer's device pixels. Every format is final before
        // the page size starts the layout: a format changed afterwards leaves
        // the blocks behind it without lines, and their text is never drawn.
        document.documentLayout()->setPaintDevice(&writer);
        FitImages(document, page.width() - 4, writer.logicalDpiX() / 96.0);
        document.setPageSize(page.size());
        const int pages = document.pageCount();
        for (int i = 0; i < pages; ++i) {
            if (!firstPage)
                writer.newPage();
            firstPage = false;
            painter.save();
            painter.translate(0, -i * page.height());
            document.drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
            painter.restore();
        }
    }
    return painter.end() ? 0 : 1;
}

int WriteIcons(const QString &outDir)
{
    const struct { const char *name; QIcon icon; } programs[] = {
        {"kv-explorer", ProgramIcon()},
        {"kv-tagsmith", TagsmithIcon()},
    };
    for (const auto &program : programs) {
        for (int side : {16, 32, 48, 64, 128}) {
            const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(side);
            QDir().mkpath(dir);
            const QImage image = program.icon.pixmap(side, side).toImage().scaled(side, side);
            const QString path = dir + QLatin1Char('/') + QLatin1String(program.name) + QStringLiteral(".png");
            if (!image.save(path)) {
                std::fprintf(stderr, "kv-docgen: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Runs during the build, where no display is available.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 4 && args[0] == QLatin1String("pdf"))
        return WritePdf(args[1], args[2], args.mid(3));
    if (args.size() == 2 && args[0] == QLatin1String("icons"))
        return WriteIcons(args[1]);
    std::fprintf(stderr, "usage: kv-docgen pdf OUT.pdf TITLE IN.md...\n       kv-docgen icons OUTDIR\n");
    return 2;
}
