#pragma once

#include "description_text.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTextEdit;

namespace zelq::labelgrid {

// Tags表格description字段编辑对话框: edits one tag's description as JSON text. Runs no SQL.
// Save closes the dialog only when the text gives a description (an object, blank text, or
// the literal null); otherwise the error is shown and the edit stays. GUI thread only.
class TagDescriptionEditDialog : public QDialog {
    Q_OBJECT

public:
    TagDescriptionEditDialog(std::int64_t tag_id, const QString& tag_name,
                             const std::optional<description_value>& current_description = std::nullopt,
                             QWidget* parent = nullptr);

    void setup_ui();
    void load_current_data();
    // Adds `field_name` with the text `default_value` unless present; a failure is shown in a
    // warning box and the editor keeps its text.
    void add_field(const std::string& field_name, const std::string& default_value);
    // The edited description (none for the literal null); throws DescriptionFormatError or
    // DescriptionTypeError.
    std::optional<JsonObject> get_description_data() const;

    const std::int64_t tag_id;
    const QString tag_name;
    const description_value current_description;

    QLabel* tag_id_label = nullptr;
    QLabel* tag_name_label = nullptr;
    QTextEdit* description_edit = nullptr;
    QPushButton* add_desc_btn = nullptr;
    QPushButton* add_unit_btn = nullptr;
    QPushButton* add_range_btn = nullptr;
    QPushButton* validate_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

public slots:
    void validate_json();
    // Save: closes as Accepted only when get_description_data() succeeds.
    void accept() override;
};

}  // namespace zelq::labelgrid
