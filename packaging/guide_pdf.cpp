// guide_pdf: turns the Markdown user guide into the PDF that LoomDesk's Help menu opens, with
// Qt's own Markdown reader and PDF writer (already a dependency of LoomDesk, so the build needs
// no document toolchain). Images are taken relative to the Markdown file and scaled down to the
// width of the page.
//   guide_pdf <guide.md> <out.pdf>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <iostream>

namespace {

// Shrinks every image of the document that is wider than `width` (document units) to it.
void fit_images(QTextDocument& doc, qreal width) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            if (!format.isValid()) {
                continue;
            }
            const QImage image =
                doc.resource(QTextDocument::ImageResource, QUrl(format.name())).value<QImage>();
            if (image.isNull() || image.width() <= width) {
                continue;
            }
            format.setWidth(width);
            format.setHeight(width * image.height() / image.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: guide_pdf <guide.md> <out.pdf>\n";
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::cerr << "guide_pdf: cannot read " << argv[1] << "\n";
        return 1;
    }
    QTextDocument doc;
    doc.setBaseUrl(QUrl::fromLocalFile(QFileInfo(in).absolutePath() + "/"));
    doc.setMarkdown(QString::fromUtf8(in.readAll()));

    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString partial = out + ".part";
    {
        QPdfWriter pdf(partial);
        pdf.setTitle("LoomDesk User Guide");
        pdf.setCreator("Loom");
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
        // Laid out on the page in points, as print() does, so image widths are in points too.
        const QRectF page = pdf.pageLayout().paintRect(QPageLayout::Point);
        doc.setPageSize(page.size());
        fit_images(doc, doc.textWidth() - 2 * doc.documentMargin());
        doc.print(&pdf);
    }
    // A failed run leaves no PDF that looks complete.
    QFile::remove(out);
    if (!QFile::rename(partial, out)) {
        std::cerr << "guide_pdf: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
