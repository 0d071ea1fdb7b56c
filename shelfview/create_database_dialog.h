#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace zelq::shelfview {

// Asks for the name of a new managed database; creates nothing. GUI thread only.
class CreateDatabaseDialog : public QDialog {
    Q_OBJECT

public:
    explicit CreateDatabaseDialog(QStringList existing_names, QWidget* parent = nullptr);

    // The typed name without surrounding white space.
    QString get_database_name() const;

    const QStringList existing_names;
    QLineEdit* name_edit = nullptr;
    QLabel* hint_label = nullptr;
    QDialogButtonBox* button_box = nullptr;

public slots:
    void validate_input();
    void accept_creation();

private:
    void setup_ui();
};

}  // namespace zelq::shelfview
