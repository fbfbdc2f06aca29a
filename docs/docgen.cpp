// Build helper: turns the operator guides (a small marked-up text format) into PDF
// files, and draws the program's icon and logo.
//
//   docgen pdf <guide.txt> <out.pdf>
//   docgen icon <out.ico>      48 x 48, 32 bits
//   docgen logo <out.png>
//
// Guide format, line by line: "# " title, "## " section heading, "- " bullet,
// "1. " numbered step, an empty line ends a paragraph; other lines are running text.

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextStream>

#include <cstdio>

namespace {

QString html_of_guide(const QString &text)
{
    QString html;
    QString list_kind; // "ul", "ol" or empty
    QString paragraph;
    auto end_paragraph = [&] {
        if (!paragraph.isEmpty())
            html += QStringLiteral("<p>") + paragraph.toHtmlEscaped() + QStringLiteral("</p>");
        paragraph.clear();
    };
    auto end_list = [&] {
        if (!list_kind.isEmpty())
            html += QStringLiteral("</%1>").arg(list_kind);
        list_kind.clear();
    };
    auto item = [&](const QString &kind, const QString &body) {
        end_paragraph();
        if (list_kind != kind) {
            end_list();
            list_kind = kind;
            html += QStringLiteral("<%1>").arg(kind);
        }
        html += QStringLiteral("<li>") + body.toHtmlEscaped() + QStringLiteral("</li>");
    };

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("## "))) {
            end_paragraph();
            end_list();
            html += QStringLiteral("<h2>") + line.mid(3).toHtmlEscaped() + QStringLiteral("</h2>");
        } else if (line.startsWith(QLatin1String("# "))) {
            end_paragraph();
            end_list();
            html += QStringLiteral("<h1>") + line.mid(2).toHtmlEscaped() + QStringLiteral("</h1>");
        } else if (line.startsWith(QLatin1String("- "))) {
            item(QStringLiteral("ul"), line.mid(2));
        } else if (line.size() > 2 && line.at(0).isDigit()
                   && line.indexOf(QLatin1String(". ")) > 0
                   && line.indexOf(QLatin1String(". ")) < 3) {
            item(QStringLiteral("ol"), line.mid(line.indexOf(QLatin1String(". ")) + 2));
        } else if (line.isEmpty()) {
            end_paragraph();
            end_list();
        } else {
            end_list();
            if (!paragraph.isEmpty())
                paragraph += QLatin1Char(' ');
            paragraph += line;
        }
    }
    end_paragraph();
    end_list();
    return html;
}

int write_pdf(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "docgen: cannot read %s\n", qPrintable(source));
        return 1;
    }
    const QString text = QString::fromUtf8(in.readAll());

    QPdfWriter pdf(target);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter);
    pdf.setResolution(300);
    pdf.setTitle(text.section(QLatin1Char('\n'), 0, 0).mid(2));
    pdf.setCreator(QStringLiteral("QLX"));

    QTextDocument doc;
    // A face with Chinese glyphs first, so both guides come out in one consistent font.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPointSizeF(10.5);
    doc.setDefaultFont(font);
    doc.setDefaultStyleSheet(QStringLiteral(
        "h1 { font-size: 18pt; color: #1f6fb2; } h2 { font-size: 13pt; color: #1f6fb2; }"
        "li { margin-bottom: 3px; } p { margin-bottom: 6px; }"));
    doc.setHtml(html_of_guide(text));
    doc.print(&pdf);
    return 0;
}

// The mark of the program: a blue rounded square with a white caliper jaw and a
// signal arc.
QImage draw_mark(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 48.0;
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 143, 218));
    p.drawRoundedRect(QRectF(1, 1, 46, 46), 9, 9);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 30, 32, 6));       // beam
    p.drawRect(QRectF(10, 16, 5, 16));      // fixed jaw
    p.drawRect(QRectF(26, 20, 5, 12));      // sliding jaw
    QPen arc(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(30, 6, 12, 12), 0 * 16, 90 * 16);
    p.drawArc(QRectF(26, 2, 20, 20), 0 * 16, 90 * 16);
    return image;
}

int write_image(const QImage &image, const QString &target, const char *format)
{
    QImageWriter writer(target, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "docgen: cannot write %s: %s\n", qPrintable(target),
                     qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("pdf"))
        return write_pdf(args.at(2), args.at(3));
    if (args.size() == 3 && args.at(1) == QLatin1String("icon"))
        return write_image(draw_mark(48), args.at(2), "ico");
    if (args.size() == 3 && args.at(1) == QLatin1String("logo"))
        return write_image(draw_mark(244), args.at(2), "png");
    std::fprintf(stderr, "usage: docgen pdf <guide.txt> <out.pdf> | icon <out.ico> | logo <out.png>\n");
    return 2;
}
