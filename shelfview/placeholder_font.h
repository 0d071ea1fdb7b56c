#pragma once

class QLineEdit;

namespace zelq::shelfview {

// A placeholder that mixes scripts ("新数据库名称 (zelq_开头)") is laid out partly in a fallback
// font taller than the field's own, while QLineEdit draws it clipped to one line of its own
// font: the "_" and the descenders are cut off. This gives `edit` the family of the tallest
// font its placeholder is set in (when that is taller than its own), so the whole placeholder
// shows; typed text then uses the same font. Call after setPlaceholderText. GUI thread.
void fit_font_to_placeholder(QLineEdit& edit);

}  // namespace zelq::shelfview
