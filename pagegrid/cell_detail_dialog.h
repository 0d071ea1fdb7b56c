#pragma once

#include "cell_value.h"

#include <QDialog>

class QTextEdit;

namespace zelq::pagegrid {

// Shows the whole value of one cell in a read-only monospaced text box, with a "复制" button
// that copies all of it. The text box is the only place the text lives. GUI thread only.
class CellDetailDialog : public QDialog {
    Q_OBJECT

public:
    CellDetailDialog(const QString& title, const CellValue& content, QWidget* parent = nullptr);

    QTextEdit* text_edit;

public slots:
    // Puts the whole text (never only the selection) on the clipboard; the dialog stays open.
    void copy_content();
};

}  // namespace zelq::pagegrid
