// The login dialog's window, form, saved settings, loading state and keys.
#include "gatepanel.h"

#include "connection_test.h"
#include "login_settings.h"
#include "login_texts.h"

#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace zelq::gatepanel {

namespace {

// Relative path, appended after the program folder and "/" in setup_ui.
constexpr const char* kIconPath = "./pics/manager_icon.ico";
constexpr const char* kAutoConnecting = "🔄 自动连接中...";

// A size of 0 or less keeps the default point size; bold_button relies on that.
QFont font_of(int point_size, bool bold) {
    QFont font;
    if (point_size > 0) {
        font.setPointSize(point_size);
    }
    font.setBold(bold);
    return font;
}

// Created without a parent; adding it to a layout gives it one.
QLabel* label_of(const QString& text, int point_size, bool bold, bool centred) {
    auto* label = new QLabel(text);
    label->setFont(font_of(point_size, bold));
    if (centred) {
        label->setAlignment(Qt::AlignCenter);
    }
    return label;
}

QPushButton* bold_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFont(font_of(0, true));
    return button;
}

}  // namespace

Gatepanel::Gatepanel(QWidget* parent, bool standalone_window)
    : QDialog(parent),
      settings(login_texts::SETTINGS_ORGANIZATION, login_texts::SETTINGS_APPLICATION),
      standalone(standalone_window) {
    // setup_ui must come first, because load_saved_settings writes into the widgets it creates.
    setup_ui();
    load_saved_settings();
}

Gatepanel::~Gatepanel() = default;

void Gatepanel::setup_ui() {
    setWindowTitle(QStringLiteral("ZELQ 数据库管理器 - 登录"));
    resize(300, 520);
    // Resolved against the program's folder; a missing file gives an empty icon.
    setWindowIcon(QIcon(QCoreApplication::applicationDirPath() + "/" + kIconPath));
    // Standalone, it is a top-level window that is not modal; otherwise a modal dialog over its
    // parent.
    if (standalone) {
        setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    } else {
        setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        setModal(true);
    }

    // Created on this, so layout() inside build_form, build_options and build_buttons returns this
    // layout; they depend on it existing already.
    auto* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(15);

    auto* title_layout = new QVBoxLayout;
    title_layout->setSpacing(8);
    title_layout->addWidget(label_of(QStringLiteral("🗃️ ZELQ 数据库管理器"), 15, true, true));
    title_layout->addWidget(label_of(QStringLiteral("请输入数据库连接信息"), 12, false, true));
    main_layout->addLayout(title_layout);

    build_form();
    build_options();

    progress_bar = new QProgressBar;
    progress_bar->hide();
    main_layout->addWidget(progress_bar);

    status_label = new QLabel;
    status_label->setAlignment(Qt::AlignCenter);
    // Long outcomes (a server's refusal) wrap inside the dialog's width instead of widening it.
    status_label->setWordWrap(true);
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_label->hide();
    main_layout->addWidget(status_label);

    main_layout->addSpacing(10);
    build_buttons();
    main_layout->addWidget(label_of(QStringLiteral("ZELQ Database Manager v1.0.0"), 9, false, true));
}

void Gatepanel::build_form() {
    auto* connection_card = new QFrame;
    connection_card->setObjectName("cardFrame");
    // The effect is parented to the card, and the shadow colour is black at alpha 30 of 255.
    auto* shadow = new QGraphicsDropShadowEffect(connection_card);
    shadow->setBlurRadius(20);
    shadow->setColor(QColor(0, 0, 0, 30));
    shadow->setOffset(0, 4);
    connection_card->setGraphicsEffect(shadow);

    auto* connection_card_layout = new QVBoxLayout(connection_card);
    connection_card_layout->setSpacing(15);
    connection_card_layout->addWidget(label_of(QStringLiteral("🔗 连接参数"), 12, true, false));

    // Fields start with the defaults; a saved login overwrites them afterwards.
    host_edit = new QLineEdit(login_texts::DEFAULT_HOST);
    host_edit->setPlaceholderText(QStringLiteral("数据库服务器地址"));
    port_spin = new QSpinBox;
    port_spin->setRange(1, 65535);
    port_spin->setValue(login_texts::DEFAULT_PORT);
    user_edit = new QLineEdit(login_texts::DEFAULT_USER);
    user_edit->setPlaceholderText(QStringLiteral("数据库用户名"));
    password_edit = new QLineEdit;
    password_edit->setPlaceholderText(QStringLiteral("请输入密码"));
    password_edit->setEchoMode(QLineEdit::Password);
    // The flag is set before the run starts, so keyPressEvent can recognise this same Return and
    // not start a second connect.
    connect(password_edit, &QLineEdit::returnPressed, this, [this] {
        return_handled_by_field_ = true;
        test_and_connect();
    });

    auto* connection_form_layout = new QFormLayout;
    connection_form_layout->setSpacing(10);
    connection_form_layout->addRow(QStringLiteral("📡 服务器:"), host_edit);
    connection_form_layout->addRow(QStringLiteral("🔌 端口:"), port_spin);
    connection_form_layout->addRow(QStringLiteral("👤 用户名:"), user_edit);
    connection_form_layout->addRow(QStringLiteral("🔒 密码:"), password_edit);
    connection_card_layout->addLayout(connection_form_layout);

    // Appended after the title block, because setup_ui calls this after adding it.
    layout()->addWidget(connection_card);
}

void Gatepanel::build_options() {
    layout()->addWidget(label_of(QStringLiteral("⚙️ 选项"), 12, true, false));
    auto* options_widget = new QWidget;
    auto* options_layout = new QVBoxLayout(options_widget);
    options_layout->setSpacing(10);
    remember_checkbox = new QCheckBox(QStringLiteral("记住连接信息（密码除外）"));
    // Remember is on by default, so a first successful session is saved unless unticked.
    remember_checkbox->setChecked(true);
    auto_connect_checkbox = new QCheckBox(QStringLiteral("下次启动时自动连接"));
    options_layout->addWidget(remember_checkbox);
    options_layout->addWidget(auto_connect_checkbox);
    layout()->addWidget(options_widget);
}

void Gatepanel::build_buttons() {
    auto* button_layout = new QHBoxLayout;
    button_layout->setSpacing(15);
    button_layout->setContentsMargins(0, 10, 0, 10);

    test_btn = bold_button(QStringLiteral("🔍 测试连接"));
    test_btn->setObjectName("testButton");
    cancel_btn = bold_button(QStringLiteral("❌ 取消"));
    cancel_btn->setObjectName("cancelButton");
    connect_btn = bold_button(QStringLiteral("✅ 连接"));
    // As the default button it would also react to Return; keyPressEvent stops the password
    // field's Return from reaching it.
    connect_btn->setDefault(true);

    button_layout->addWidget(test_btn);
    button_layout->addStretch();
    button_layout->addWidget(cancel_btn);
    button_layout->addWidget(connect_btn);
    // addLayout is a QBoxLayout method, so the cast relies on layout() being the QVBoxLayout made
    // in setup_ui.
    static_cast<QVBoxLayout*>(layout())->addLayout(button_layout);

    connect(test_btn, &QPushButton::clicked, this, &Gatepanel::test_connection);
    // Cancel goes through reject and so through the done override.
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(connect_btn, &QPushButton::clicked, this, &Gatepanel::test_and_connect);
}

void Gatepanel::load_saved_settings() {
    const std::optional<saved_login> login = read_saved_login(settings);
    // Without a saved login the constructor defaults stay.
    if (!login) {
        return;
    }
    host_edit->setText(login->host);
    port_spin->setValue(login->port);
    user_edit->setText(login->user);
    remember_checkbox->setChecked(login->remember);
    auto_connect_checkbox->setChecked(login->auto_connect);
    // Auto-connect starts no run here: with no stored password it only shows the status text and
    // waits in the password field.
    if (auto_connect_checkbox->isChecked()) {
        // The password is never stored: the operator types it and presses Return.
        show_status(QString::fromUtf8(kAutoConnecting));
        password_edit->setFocus();
    }
}

void Gatepanel::save_settings() {
    if (remember_checkbox->isChecked()) {
        // remember is written as true because this branch runs only when it is checked.
        write_saved_login(settings, {host_edit->text(), port_spin->value(), user_edit->text(), true,
                                     auto_connect_checkbox->isChecked()});
    } else {
        // Clearing removes every key in the store, including an earlier saved login; sync writes
        // the empty store out at once.
        settings.clear();
        settings.sync();
    }
}

void Gatepanel::show_status(const QString& text) {
    status_label->setText(text);
    status_label->show();
    // A text wrapped to many lines makes the window taller rather than squeezing the form.
    QLayout* form = layout();
    // The word-wrapped status label gives the layout a height for width. If the wrapped text needs
    // 600 at the current width and the window is 520 tall, it grows to 600; it never shrinks here.
    if (form->hasHeightForWidth()) {
        const int wanted = form->totalHeightForWidth(width());
        if (wanted > height()) {
            resize(width(), wanted);
        }
    }
}

zelq::connection_params Gatepanel::get_connection_params() const {
    // "  " or "" falls back to the default, and " db1 " becomes "db1".
    const auto trimmed_or = [](const QLineEdit* edit, const char* fallback) {
        const QString text = edit->text().trimmed();
        return text.isEmpty() ? std::string(fallback) : text.toStdString();
    };
    zelq::connection_params params;
    params.host = trimmed_or(host_edit, login_texts::DEFAULT_HOST);
    params.port = port_spin->value();
    params.user = trimmed_or(user_edit, login_texts::DEFAULT_USER);
    // The password is taken as typed, spaces included.
    params.password = password_edit->text().toStdString();
    // The login always targets the fixed login database, whatever the user chose.
    params.database = login_texts::LOGIN_DATABASE;
    return params;
}

void Gatepanel::set_loading_state(bool loading, const QString& message) {
    loading_ = loading;
    // cancel_btn is not in the list, so the dialog can still be ended during a run; the checkboxes
    // also stay enabled.
    for (QWidget* widget :
         {static_cast<QWidget*>(test_btn), static_cast<QWidget*>(connect_btn), static_cast<QWidget*>(host_edit),
          static_cast<QWidget*>(port_spin), static_cast<QWidget*>(user_edit), static_cast<QWidget*>(password_edit)}) {
        widget->setEnabled(!loading);
    }
    if (loading) {
        // A range of 0 to 0 shows the bar as a busy indicator without a percentage.
        progress_bar->setRange(0, 0);
        progress_bar->show();
        show_status(message);
    } else {
        progress_bar->hide();
    }
}

std::pair<std::optional<zelq::connection_params>, QStringList> Gatepanel::get_result() const {
    return {connection_params_, available_databases_};
}

void Gatepanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return in the password field arrives here after the field's own returnPressed (and
        // would then click the default button too): it starts one connect, not two or three.
        if (std::exchange(return_handled_by_field_, false)) {
            event->accept();
            return;
        }
        // Return in the password field that the field did not handle itself still starts one
        // connect.
        if (password_edit->hasFocus()) {
            test_and_connect();
            event->accept();
            return;
        }
    }
    // Other keys, and Return in other fields, keep the dialog's default handling, such as the
    // default button or Escape for reject.
    QDialog::keyPressEvent(event);
}

void Gatepanel::done(int result) {
    // Bumping the generation makes any outcome still on its way belong to an older run, so it is
    // dropped.
    ++run_generation_;
    // The busy state is cleared so that the form is editable and free of a stale status if the
    // dialog is shown again.
    if (loading_) {
        set_loading_state(false);
        status_label->hide();
    }
    QDialog::done(result);
}

}  // namespace zelq::gatepanel
