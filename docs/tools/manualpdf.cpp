// Renders the user manual, an HTML file with images beside it, into a PDF file with Qt's
// text document and PDF writer, so the build needs nothing beyond the program's own
// libraries. Run it on the offscreen platform:
//
//   tenlarix-manualpdf INPUT.html OUTPUT.pdf

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tenlarix-manualpdf INPUT.html OUTPUT.pdf\n");
        return 2;
    }
    const QFileInfo input(args.at(1));
    QFile source(input.absoluteFilePath());
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(input.absoluteFilePath()));
        return 1;
    }
    const QString html = QString::fromUtf8(source.readAll());

    QTextDocument document;
    // Relative image paths are resolved against the HTML file's folder.
    document.setMetaInformation(QTextDocument::DocumentUrl,
                                QUrl::fromLocalFile(input.absoluteFilePath()).toString());
    document.setBaseUrl(QUrl::fromLocalFile(input.absolutePath() + QLatin1Char('/')));
    // The PDF writer gives each embedded glyph its text by looking the glyph up in the font's
    // character map, so a face for a searchable manual must draw every character with the glyph
    // its map names, and give each glyph one character. Noto Sans CJK fails both: its Latin
    // shaping replaces digits after letters with glyphs outside the map (the text layer lost
    // "32" of "ZQ32"), and it shares glyphs between ideographs and Kangxi radicals ("用" came
    // out as U+2F64). WenQuanYi Micro Hei (fonts-wqy-microhei) does neither, and covers Latin
    // and Chinese in one family.
    const QString family = QStringLiteral("WenQuanYi Micro Hei");
    QFont font(family, 10);
    font.setStyleHint(QFont::SansSerif);
    if (QFontInfo(font).family() != family)
        std::fprintf(stderr,
                     "warning: font %s is missing (install fonts-wqy-microhei): the "
                     "manual's text layer may lose characters\n",
                     qPrintable(family));
    document.setDefaultFont(font);
    document.setHtml(html);

    // A picture that cannot be loaded would leave a hole in the manual: fail the build instead.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            if (document.resource(QTextDocument::ImageResource, QUrl(name)).isNull()) {
                std::fprintf(stderr, "cannot load image %s\n", qPrintable(name));
                return 1;
            }
        }
    }

    const QString outputPath = QFileInfo(args.at(2)).absoluteFilePath();
    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    QPdfWriter writer(outputPath);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    writer.setTitle(document.metaInformation(QTextDocument::DocumentTitle));
    writer.setCreator(QStringLiteral("Tenlarix"));
    document.print(&writer);

    if (QFileInfo(outputPath).size() == 0) {
        std::fprintf(stderr, "nothing written to %s\n", qPrintable(outputPath));
        return 1;
    }
    return 0;
}
