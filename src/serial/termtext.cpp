#include "serial/termtext.h"

namespace holvar {

namespace {
constexpr QChar kBs(8);
constexpr QChar kLf(10);
constexpr QChar kCr(13);

// A line break pair starts at i.
bool pairAt(QStringView text, qsizetype i)
{
    return i >= 0 && i + 1 < text.size() && text[i] == kCr && text[i + 1] == kLf;
}
} // namespace

TermUpdate planTermText(qsizetype length, QString S)
{
    TermUpdate u;
    if (S.isEmpty())
        return u;
    if (length >= kTermTrimAt) {
        u.trim = kTermTrimCount;
        length -= kTermTrimCount;
    }
    // A backspace takes back the character before it in the burst; one with
    // nothing before it eats into the text already shown.
    QString kept;
    kept.reserve(S.size() * 2);
    qsizetype erase = 0;
    for (QChar c : std::as_const(S)) {
        if (c == kBs) {
            if (kept.isEmpty())
                ++erase;
            else
                kept.chop(1);
        } else {
            kept.append(c);
        }
    }
    u.erase = std::min(erase, length);
    // Line feeds vanish; every carriage return becomes a CR LF break.
    u.append.reserve(kept.size() * 2);
    for (QChar c : std::as_const(kept)) {
        if (c == kLf)
            continue;
        u.append.append(c);
        if (c == kCr)
            u.append.append(kLf);
    }
    return u;
}

void applyTermUpdate(QString &text, const TermUpdate &update)
{
    text.remove(0, std::min(update.trim, text.size()));
    text.chop(std::min(update.erase, text.size()));
    text.append(update.append);
}

qsizetype renderedLength(QStringView text)
{
    qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (pairAt(text, i)) {
            --n;
            ++i;
        }
    }
    return n;
}

QString renderedText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (pairAt(text, i)) {
            out.append(kLf);
            ++i;
        } else {
            out.append(text[i] == kCr ? kLf : text[i]);
        }
    }
    return out;
}

QString fromWidgetText(QString plain)
{
    plain.replace(QChar::ParagraphSeparator, kLf);
    plain.replace(QChar::LineSeparator, kLf);
    return plain.replace(QString(kLf), QStringLiteral("\r\n"));
}

TermWidgetEdit mapToWidget(const QString &before, const TermUpdate &update)
{
    TermWidgetEdit w;
    QStringView text(before);
    if (update.trim > 0) {
        const qsizetype cut = std::min(update.trim, text.size());
        // A cut through a CR LF pair leaves a lone LF that keeps the pair's
        // line break in the widget.
        const qsizetype safe = pairAt(text, cut - 1) ? cut - 1 : cut;
        w.frontRemove = renderedLength(text.first(safe));
        text = text.sliced(cut);
    }
    const qsizetype keep = text.size() - std::min(update.erase, text.size());
    // Re-render from before a CR that ends the kept part: it pairs with what
    // follows it now, or stands alone.
    qsizetype from = keep;
    if (from > 0 && text[from - 1] == kCr)
        --from;
    w.tailRemove = renderedLength(text.sliced(from));
    w.tailInsert = text.sliced(from, keep - from).toString() + update.append;
    return w;
}

QByteArray toSingleByte(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        out[i] = u < 256 ? char(u) : '?';
    }
    return out;
}

} // namespace holvar
