// The two PDF manuals against their Markdown sources and the programs' texts:
// every paragraph of a source (German and English part) must be in the PDF's
// text, and every name a manual quotes must be a text of that language's
// string tables (German „…“, English “…” or "…"; an ellipsis in a quote
// stands for what the program fills in, such as a port name).
#include "explorer/ExplorerStrings.h"
#include "tagsmith/TagsmithStrings.h"
#include "ui_shared/ResourceLibrary.h"
#include "ui_shared/SharedStrings.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <dlfcn.h>

namespace {

struct Manual {
    const char *source;
    const char *pdf;
};

const Manual kManuals[] = {
    {KV_MANUAL_SOURCE_DIR "/programs.md", KV_PROGRAM_MANUAL},
    {KV_MANUAL_SOURCE_DIR "/basic.md", KV_BASIC_MANUAL},
};

// Texts the windows show without a string resource: the key writer's port
// button and its two key kinds.
const char *const kLiteralTexts[] = {"...", "LF", "HF"};

// Without whitespace and hyphens and in compatibility form, so that line
// breaks, the hyphen pdftotext drops where a line ends in one, the PDF's
// ligatures ("ﬁ") and "…" versus "..." do not count.
QString Comparable(const QString &text)
{
    QString plain = text.normalized(QString::NormalizationForm_KC);
    plain.remove(QRegularExpression(QStringLiteral("[\\s-]+")));
    return plain;
}

// The text of the pages' print area (A4 less 18 mm on each side, in points).
// A paragraph that goes on over a page break also draws its last line of the
// earlier page above the later page's print area, where the page hides it;
// that copy is no text of the later page.
QString PdfText(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral(KV_PDFTOTEXT), {QStringLiteral("-x"), QStringLiteral("0"), QStringLiteral("-y"),
                                                 QStringLiteral("50"), QStringLiteral("-W"), QStringLiteral("595"),
                                                 QStringLiteral("-H"), QStringLiteral("742"), pdf,
                                                 QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct Piece {
    QString text;
    bool cell = false;
};

// A paragraph must be there as one run of text. A table row may be split
// over a page break, and the PDF's text then goes on with the other cells of
// the row before the rest of a cell: its words must come in order, close
// together.
bool PdfHasPiece(const QString &pdfText, const Piece &piece)
{
    if (!piece.cell)
        return pdfText.contains(Comparable(piece.text));
    const QStringList words = piece.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const QString first = Comparable(words.value(0));
    for (qsizetype start = pdfText.indexOf(first); start >= 0; start = pdfText.indexOf(first, start + 1)) {
        qsizetype at = start + first.size();
        bool found = true;
        for (qsizetype i = 1; i < words.size() && found; ++i) {
            const QString word = Comparable(words[i]);
            const qsizetype next = pdfText.indexOf(word, at);
            found = next >= 0 && next - start <= 4 * piece.text.size() + 400;
            at = next + word.size();
        }
        if (found)
            return true;
    }
    return false;
}

QString ReadSource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The text a reader sees of one Markdown line: without heading and list
// marks, emphasis, code marks, pictures and link targets.
QString VisibleText(QString line)
{
    line.remove(QRegularExpression(QStringLiteral("!\\[[^\\]]*\\]\\([^)]*\\)")));
    line.replace(QRegularExpression(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)")), QStringLiteral("\\1"));
    line.remove(QRegularExpression(QStringLiteral("^\\s*(#+|[-*]|\\d+\\.)\\s+")));
    line.remove(QLatin1Char('`'));
    line.remove(QStringLiteral("**"));
    line.replace(QRegularExpression(QStringLiteral("(^|\\W)\\*(\\S[^*]*)\\*")), QStringLiteral("\\1\\2"));
    return line.trimmed();
}

// The pieces of a source that must each be found in the PDF: the
// paragraphs, headings and list items, and each cell of a table.
QList<Piece> SourcePieces(const QString &source)
{
    QList<Piece> pieces;
    QString paragraph;
    const auto flush = [&] {
        if (!paragraph.trimmed().isEmpty())
            pieces.append({paragraph.trimmed()});
        paragraph.clear();
    };
    for (const QString &line : source.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            flush();
        } else if (trimmed.startsWith(QLatin1Char('|'))) {
            flush();
            if (trimmed.contains(QRegularExpression(QStringLiteral("^\\|[-:| ]+\\|$"))))
                continue;
            for (const QString &cell : trimmed.mid(1, trimmed.size() - 2).split(QLatin1Char('|')))
                if (!VisibleText(cell).isEmpty())
                    pieces.append({VisibleText(cell), true});
        } else if (trimmed.startsWith(QLatin1Char('#'))
                   || trimmed.contains(QRegularExpression(QStringLiteral("^([-*]|\\d+\\.)\\s")))) {
            // A heading or a new list item starts a piece of its own.
            flush();
            paragraph = VisibleText(trimmed);
            if (trimmed.startsWith(QLatin1Char('#')))
                flush();
        } else {
            const QString text = VisibleText(trimmed);
            paragraph += paragraph.isEmpty() ? text : QLatin1Char(' ') + text;
        }
    }
    flush();
    return pieces;
}

// The German and the English part of a source: before and after the
// heading "## English".
QPair<QString, QString> LanguageParts(const QString &source)
{
    const qsizetype english = source.indexOf(QStringLiteral("\n## English"));
    if (english < 0)
        return {source, QString()};
    return {source.left(english), source.mid(english)};
}

QString WithoutCode(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("`[^`]*`")));
    text.remove(QRegularExpression(QStringLiteral("!\\[[^\\]]*\\]\\([^)]*\\)")));
    return text;
}

// The quoted texts of a part: those in the given marks, then in English
// text those in plain double quotes outside them (a message may itself hold
// plain quotes).
QStringList Quotes(const QString &text, const QString &pattern, bool plainToo)
{
    QStringList quotes;
    QString rest = WithoutCode(text);
    const QRegularExpression marks(pattern);
    QRegularExpressionMatchIterator it = marks.globalMatch(rest);
    while (it.hasNext())
        quotes.append(it.next().captured(1).simplified());
    if (plainToo) {
        rest.remove(marks);
        it = QRegularExpression(QStringLiteral("\"([^\"]+)\"")).globalMatch(rest);
        while (it.hasNext())
            quotes.append(it.next().captured(1).simplified());
    }
    return quotes;
}

// Every line of every text, the menu and tooltip parts of a command's text
// on their own; without mnemonic marks and a trailing "...".
QStringList TableTexts(std::initializer_list<QPair<const KVStringResource *, int>> tables)
{
    QStringList texts;
    for (const auto &[table, count] : tables) {
        for (int i = 0; i < count; ++i) {
            for (QString line : QString::fromUtf8(table[i].text).split(QLatin1Char('\n'))) {
                line.remove(QLatin1Char('&'));
                if (line.endsWith(QLatin1String("...")))
                    line.chop(3);
                if (!line.trimmed().isEmpty())
                    texts.append(line.trimmed());
            }
        }
    }
    for (const char *literal : kLiteralTexts)
        texts.append(QString::fromLatin1(literal));
    return texts;
}

QPair<const KVStringResource *, int> EnglishLibraryTable(const char *path)
{
    // Kept loaded: its texts are static data of the library.
    void *library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {nullptr, 0};
    auto resources = reinterpret_cast<KVStringResourcesFn>(::dlsym(library, KV_STRING_RESOURCES_SYMBOL));
    int count = 0;
    const KVStringResource *table = resources ? resources(&count) : nullptr;
    return {table, table ? count : 0};
}

// A quote names a text when it is one whole line of it; "…" in the quote
// stands for any part (a placeholder the program fills in).
bool NamesTableText(const QString &quote, const QStringList &texts)
{
    const QString plain = quote.normalized(QString::NormalizationForm_KC);
    QString pattern = QRegularExpression::escape(plain);
    // The key writer's button "..." is a name of its own, not a wildcard.
    if (plain != QLatin1String("..."))
        pattern.replace(QStringLiteral("\\.\\.\\."), QStringLiteral(".*"));
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    for (const QString &text : texts)
        if (whole.match(text).hasMatch())
            return true;
    return false;
}

} // namespace

class ManualTest : public QObject
{
    Q_OBJECT

private slots:
    void pdfCarriesWholeSource_data();
    void pdfCarriesWholeSource();
    void quotedNamesAreProgramTexts_data();
    void quotedNamesAreProgramTexts();
};

void ManualTest::pdfCarriesWholeSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("pdf");
    for (const Manual &manual : kManuals)
        QTest::newRow(manual.source) << QString::fromUtf8(manual.source) << QString::fromUtf8(manual.pdf);
}

void ManualTest::pdfCarriesWholeSource()
{
    QFETCH(QString, source);
    QFETCH(QString, pdf);
    const QString markdown = ReadSource(source);
    QVERIFY2(!markdown.isEmpty(), qPrintable(source));
    const QString text = Comparable(PdfText(pdf));
    QVERIFY2(!text.isEmpty(), qPrintable(QStringLiteral("no text from %1").arg(pdf)));

    const auto [german, english] = LanguageParts(markdown);
    QVERIFY2(!english.isEmpty(), "the source has no English part");
    QStringList missing;
    for (const QString &part : {german, english})
        for (const Piece &piece : SourcePieces(part))
            if (!PdfHasPiece(text, piece))
                missing.append(piece.text.left(80));
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 paragraphs missing from the PDF:\n  %2")
                                                .arg(missing.size())
                                                .arg(missing.join(QStringLiteral("\n  ")))));
}

void ManualTest::quotedNamesAreProgramTexts_data()
{
    QTest::addColumn<QString>("source");
    for (const Manual &manual : kManuals)
        QTest::newRow(manual.source) << QString::fromUtf8(manual.source);
}

void ManualTest::quotedNamesAreProgramTexts()
{
    QFETCH(QString, source);
    int explorerCount = 0;
    int tagsmithCount = 0;
    int sharedCount = 0;
    const KVStringResource *explorer = ExplorerGermanStrings(&explorerCount);
    const KVStringResource *tagsmith = TagsmithGermanStrings(&tagsmithCount);
    const KVStringResource *shared = SharedGermanStrings(&sharedCount);
    const QStringList germanTexts =
        TableTexts({{explorer, explorerCount}, {tagsmith, tagsmithCount}, {shared, sharedCount}});
    const auto explorerEnglish = EnglishLibraryTable(KV_EXPLORER_ENGLISH_LIBRARY);
    const auto tagsmithEnglish = EnglishLibraryTable(KV_TAGSMITH_ENGLISH_LIBRARY);
    QVERIFY(explorerEnglish.first && tagsmithEnglish.first);
    const QStringList englishTexts = TableTexts({explorerEnglish, tagsmithEnglish});

    const auto [german, english] = LanguageParts(ReadSource(source));
    const QStringList germanQuotes = Quotes(german, QStringLiteral("„([^“]+)“"), false);
    const QStringList englishQuotes = Quotes(english, QStringLiteral("“([^”]+)”"), true);
    QVERIFY2(!germanQuotes.isEmpty() && !englishQuotes.isEmpty(), "no quoted names found");
    QStringList unknown;
    for (const QString &quote : germanQuotes)
        if (!NamesTableText(quote, germanTexts))
            unknown.append(QStringLiteral("de: „%1“").arg(quote));
    for (const QString &quote : englishQuotes)
        if (!NamesTableText(quote, englishTexts))
            unknown.append(QStringLiteral("en: “%1”").arg(quote));
    QVERIFY2(unknown.isEmpty(), qPrintable(QStringLiteral("quoted names the program does not show:\n  %1")
                                               .arg(unknown.join(QStringLiteral("\n  ")))));
}

QTEST_GUILESS_MAIN(ManualTest)
#include "manual_tests.moc"
