/*
 * Lays the placeholder out in the field's font and looks at the raw font behind each glyph run. If
 * any run is taller than the field's own font, the field switches to the family of the tallest
 * one.
 */
#include "placeholder_font.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLineEdit>
#include <QRawFont>
#include <QTextLayout>

namespace zelq::shelfview {

void fit_font_to_placeholder(QLineEdit& edit) {
    QTextLayout layout(edit.placeholderText(), edit.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QFontMetricsF own(edit.font());
    // Starts from the field's own height, so only a strictly taller font sets family. An empty
    // placeholder leaves the font unchanged.
    qreal tallest = own.ascent() + own.descent();
    QString family;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        if (font.ascent() + font.descent() > tallest) {
            tallest = font.ascent() + font.descent();
            family = font.familyName();
        }
    }
    if (!family.isEmpty()) {
        QFont fitted = edit.font();
        fitted.setFamily(family);
        edit.setFont(fitted);
    }
}

}  // namespace zelq::shelfview
