#include "core/reaction_text.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace kv {

namespace {

constexpr int kMaxClusters = 3;
// A ZWJ family or a subdivision flag is a dozen or so UTF-16 units; three of them fit.
constexpr qsizetype kMaxUnits = 48;

// Emoji whose Unicode category is not a symbol: ‼ ⁉ ℹ 〰 〽.
bool isEmojiOutsideSymbols(char32_t cp)
{
    return cp == 0x203C || cp == 0x2049 || cp == 0x2139 || cp == 0x3030 || cp == 0x303D;
}

bool isEmojiPart(char32_t cp)
{
    if (isEmojiOutsideSymbols(cp))
        return true;
    if (cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x20E3) // ZWJ, variation selectors, keycap
        return true;
    if (cp >= 0xE0020 && cp <= 0xE007F) // tag sequences of subdivision flags
        return true;
    if (cp >= 0x1F3FB && cp <= 0x1F3FF) // skin tones
        return true;
    if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) // keycap bases
        return true;
    switch (QChar::category(cp)) {
    case QChar::Symbol_Other:  // the pictographs themselves, regional indicators
    case QChar::Symbol_Modifier:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

bool isPictograph(char32_t cp)
{
    if (cp == 0x20E3 || isEmojiOutsideSymbols(cp)) // a keycap shows its base
        return true;
    return QChar::category(cp) == QChar::Symbol_Other && !(cp >= 0x1F3FB && cp <= 0x1F3FF);
}

} // namespace

bool isShowableReaction(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxUnits)
        return false;
    int clusters = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (++clusters > kMaxClusters)
            return false;
        bool pictograph = false;
        for (const char32_t cp : text.mid(start, end - start).toUcs4()) {
            if (!isEmojiPart(cp))
                return false;
            pictograph = pictograph || isPictograph(cp);
        }
        // Every cluster shows something: a lone digit or selector is no emoji.
        if (!pictograph)
            return false;
        start = end;
    }
    return clusters > 0;
}

} // namespace kv
