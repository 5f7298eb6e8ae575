#include "shell/icons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace holvar {

namespace {

// A sheet of paper with a folded corner.
void drawPage(QPainter &p, const QRectF &r)
{
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - 3, r.top());
    page.lineTo(r.right(), r.top() + 3);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.setPen(QPen(QColor(80, 80, 80), 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setPen(QColor(150, 150, 150));
    for (qreal y = r.top() + 3; y < r.bottom() - 1; y += 2)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

void drawSend(QPainter &p)
{
    drawPage(p, QRectF(1.5, 1.5, 9, 13));
    QPainterPath arrow;
    arrow.moveTo(7, 6);
    arrow.lineTo(11, 6);
    arrow.lineTo(11, 3);
    arrow.lineTo(15.5, 8);
    arrow.lineTo(11, 13);
    arrow.lineTo(11, 10);
    arrow.lineTo(7, 10);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(40, 170, 40));
    p.drawPath(arrow);
}

void drawSave(QPainter &p)
{
    p.setPen(QPen(QColor(20, 30, 80), 1));
    p.setBrush(QColor(50, 80, 170));
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 2, 8, 5));
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(QRectF(5, 10, 6, 4));
    p.setBrush(QColor(50, 80, 170));
    p.drawRect(QRectF(6, 11, 2, 2));
}

void drawCopy(QPainter &p)
{
    drawPage(p, QRectF(1.5, 1.5, 8, 10));
    drawPage(p, QRectF(6.5, 4.5, 8, 10));
}

void drawPaste(QPainter &p)
{
    p.setPen(QPen(QColor(90, 60, 20), 1));
    p.setBrush(QColor(190, 140, 70));
    p.drawRoundedRect(QRectF(1.5, 2.5, 10, 12), 1, 1);
    p.setBrush(QColor(200, 200, 200));
    p.setPen(QPen(QColor(80, 80, 80), 1));
    p.drawRect(QRectF(4.5, 1.5, 4, 2));
    drawPage(p, QRectF(6.5, 6.5, 8, 8));
}

// Build and Run: a start triangle.
void drawRun(QPainter &p)
{
    QPainterPath play;
    play.moveTo(3.5, 2.5);
    play.lineTo(13.5, 8);
    play.lineTo(3.5, 13.5);
    play.closeSubpath();
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(40, 170, 40));
    p.drawPath(play);
}

void drawChip(QPainter &p, int size)
{
    const qreal u = size / 16.0;
    p.scale(u, u);
    p.setPen(QPen(QColor(170, 170, 170), 1));
    for (int i = 0; i < 4; ++i) {
        const qreal at = 4 + i * 2.6;
        p.drawLine(QPointF(at, 0.5), QPointF(at, 15.5));
        p.drawLine(QPointF(0.5, at), QPointF(15.5, at));
    }
    p.setPen(QPen(Qt::black, 0.6));
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    p.setPen(QPen(QColor(0, 192, 0), 1));
    QFont f = p.font();
    f.setPixelSize(5);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(2.5, 2.5, 11, 11), Qt::AlignCenter, QStringLiteral("11"));
}

QPixmap drawn(int size, void (*draw)(QPainter &))
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p);
    p.end();
    return QPixmap::fromImage(image);
}

QIcon drawnIcon(void (*draw)(QPainter &))
{
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(drawn(size, draw));
    return icon;
}

} // namespace

QIcon toolIcon(const QString &key)
{
    struct Entry {
        const char *key;
        const char *theme;
        void (*draw)(QPainter &);
    };
    static const Entry entries[] = {
        {"Send", "document-send", drawSend},
        {"Save", "document-save", drawSave},
        {"Copy", "edit-copy", drawCopy},
        {"Paste", "edit-paste", drawPaste},
        {"Build and Run", "media-playback-start", drawRun},
    };
    for (const Entry &e : entries) {
        if (key == QLatin1String(e.key))
            return QIcon::fromTheme(QString::fromLatin1(e.theme), drawnIcon(e.draw));
    }
    return {};
}

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        drawChip(p, size);
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace holvar
