// Turns a Markdown manual into an A4 PDF: the text laid out by QTextDocument
// with a plain house style, a footer with the title and the page number on
// every page. Runs at build time on the offscreen platform.
//
//     vlx-manual-pdf INPUT.md OUTPUT.pdf TITLE
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kResolution = 300;  // dots per inch of the PDF's coordinates
constexpr double kMarginMillimetres = 20;
constexpr double kFooterMillimetres = 10;

// Lengths in the document's formats are in device dots: written here in
// screen pixels (1/96 inch) and scaled.
constexpr double kPixel = kResolution / 96.0;

const QColor kHeadingColour(0x1d, 0x3d, 0x6b);
const QColor kRuleColour(0xb0, 0xb8, 0xc4);
const QColor kCodeBackground(0xf2, 0xf4, 0xf7);

int Fail(const QString& message) {
    std::fprintf(stderr, "vlx-manual-pdf: %s\n", qPrintable(message));
    return 1;
}

// A line of a code block (fenced or indented).
bool IsCodeLine(const QTextBlock& block) {
    if (!block.isValid() || block.blockFormat().headingLevel() > 0) return false;
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage) ||
           (block.charFormat().fontFixedPitch() && !block.textList());
}

// Headings larger and coloured, code on a light ground, tables ruled.
void ApplyHouseStyle(QTextDocument& document) {
    static const double kHeadingPoints[] = {0, 20, 15, 12.5, 11, 10, 10};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A cursor on this block alone: its formats never reach a neighbour.
        QTextCursor cursor(block);
        const int level = block.blockFormat().headingLevel();
        QTextBlockFormat blockFormat = block.blockFormat();
        if (level > 0) {
            QTextCursor text(block);
            text.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat heading;
            heading.setFontPointSize(kHeadingPoints[std::min(level, 6)]);
            heading.setFontWeight(QFont::Bold);
            heading.setForeground(kHeadingColour);
            text.mergeCharFormat(heading);
            blockFormat.setTopMargin((level == 1 ? 0 : level == 2 ? 16 : 10) * kPixel);
            blockFormat.setBottomMargin((level == 1 ? 10 : 5) * kPixel);
            if (level <= 2) blockFormat.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
            cursor.setBlockFormat(blockFormat);
        } else if (IsCodeLine(block)) {
            // One block per line: the space goes above the first and below
            // the last line of the code only.
            blockFormat.setBackground(kCodeBackground);
            blockFormat.setLeftMargin(8 * kPixel);
            blockFormat.setRightMargin(8 * kPixel);
            blockFormat.setTopMargin(IsCodeLine(block.previous()) ? 0 : 4 * kPixel);
            blockFormat.setBottomMargin(IsCodeLine(block.next()) ? 0 : 6 * kPixel);
            cursor.setBlockFormat(blockFormat);
        }
    }
    // Inline code and code blocks in one monospaced family.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().fontFixedPitch()) continue;
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat code;
            code.setFontFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
            // In a heading the code keeps the heading's size.
            if (block.blockFormat().headingLevel() == 0) code.setFontPointSize(9);
            cursor.mergeCharFormat(code);
        }
    }
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        QTextTableFormat format = table->format();
        format.setBorder(0.75 * kPixel);
        format.setBorderBrush(kRuleColour);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(3 * kPixel);
        format.setCellSpacing(0);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setTopMargin(4 * kPixel);
        format.setBottomMargin(8 * kPixel);
        format.setHeaderRowCount(1);
        table->setFormat(format);
        // The header row in bold.
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(0, column);
            QTextCursor cursor = cell.firstCursorPosition();
            cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            cursor.mergeCharFormat(bold);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setBackground(kCodeBackground);
            cell.setFormat(cellFormat);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) return Fail("usage: vlx-manual-pdf INPUT.md OUTPUT.pdf TITLE");
    const QString input = arguments[1];
    const QString output = arguments[2];
    const QString title = arguments[3];

    QFile source(input);
    if (!source.open(QIODevice::ReadOnly)) return Fail(input + ": " + source.errorString());
    const QString markdown = QString::fromUtf8(source.readAll());

    // Written to a temporary file first: a failed run never leaves half a PDF.
    QSaveFile target(output);
    if (!target.open(QIODevice::WriteOnly)) return Fail(output + ": " + target.errorString());
    {
        QPdfWriter writer(&target);
        writer.setResolution(kResolution);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("VLX Device Interface"));
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                        QMarginsF(kMarginMillimetres, kMarginMillimetres, kMarginMillimetres, kMarginMillimetres),
                        QPageLayout::Millimeter));

        QTextDocument document;
        document.documentLayout()->setPaintDevice(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(10);
        document.setDefaultFont(font);
        document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
        ApplyHouseStyle(document);

        const double dotsPerMillimetre = kResolution / 25.4;
        const QRectF body(0, 0, writer.width(), writer.height() - kFooterMillimetres * dotsPerMillimetre);
        document.setPageSize(body.size());
        const int pages = document.pageCount();

        QPainter painter;
        if (!painter.begin(&writer)) return Fail(output + ": cannot start the PDF");
        QFont footerFont = font;
        footerFont.setPointSizeF(8);
        for (int page = 0; page < pages; ++page) {
            if (page > 0) writer.newPage();
            painter.save();
            painter.translate(0, -page * body.height());
            document.drawContents(&painter, QRectF(0, page * body.height(), body.width(), body.height()));
            painter.restore();
            // Footer: a rule, the title on the left, the page on the right.
            const double ruleY = writer.height() - kFooterMillimetres * dotsPerMillimetre * 0.75;
            painter.setPen(QPen(kRuleColour, 2));
            painter.drawLine(QPointF(0, ruleY), QPointF(writer.width(), ruleY));
            painter.setPen(Qt::darkGray);
            painter.setFont(footerFont);
            const QRectF footer(0, ruleY + 8, writer.width(), writer.height() - ruleY - 8);
            painter.drawText(footer, Qt::AlignLeft | Qt::AlignTop, title);
            painter.drawText(footer, Qt::AlignRight | Qt::AlignTop,
                             QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages));
        }
        painter.end();
    }
    if (!target.commit()) return Fail(output + ": " + target.errorString());
    return 0;
}
