/*
 * Shows one page of an in-memory row list in a QTableView, with a page bar beneath it holding a
 * rows-per-page choice, first/previous/next/last buttons and a page label. The widget keeps every
 * row in all_data, along with current_page and rows_per_page. The TableModel receives only the
 * slice that page_range picks, so row indices coming from the view are page-relative and are
 * shifted by page.first to reach all_data. The navigation slots and set_table_data change that
 * page state and then call update_ui, which recounts pages, clamps the page, refreshes the model,
 * label and buttons, and emits page_changed.
 */
#include "paginated_table_widget.h"

#include "page_arithmetic.h"
#include "pagegrid_texts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

namespace zelq::pagegrid {

namespace {

// Fixed width of the vertical header, which shows the page-relative row numbers.
constexpr int ROW_NUMBER_WIDTH = 50;
constexpr int DEFAULT_SECTION_SIZE = 120;
constexpr int MINIMUM_SECTION_SIZE = 80;
constexpr int LAYOUT_MARGIN = 5;
constexpr int SPACER_SIZE = 20;
// Offered page sizes; the combobox is not editable, so DEFAULT_ROWS_PER_PAGE has to be one of
// these for setCurrentText in setup_ui to select it.
const char* const ROWS_PER_PAGE_CHOICES[] = {"10", "20", "50", "100", "200"};

const char* const TABLE_STYLE_SHEET = R"(
QTableView {
    gridline-color: #d0d0d0;
    background-color: #ffffff;
    alternate-background-color: #f8f9fa;
    selection-background-color: #e3f2fd;
    border: 1px solid #d0d0d0;
}
QTableView::item {
    padding: 4px 6px;
    border: none;
}
QTableView::item:selected {
    background-color: #e3f2fd;
    color: #000000;
}
QHeaderView::section {
    background-color: #f0f0f0;
    padding: 6px 8px;
    border: 1px solid #d0d0d0;
    border-left: none;
    font-weight: bold;
    color: #333;
}
QHeaderView::section:hover {
    background-color: #e0e0e0;
}
QHeaderView::section:pressed {
    background-color: #d0d0d0;
}
)";

const char* const BUTTON_STYLE_SHEET = R"(
QPushButton {
    padding: 5px 10px;
    margin: 2px;
    border: 1px solid #cccccc;
    border-radius: 3px;
    background-color: #f8f9fa;
}
QPushButton:hover {
    background-color: #e9ecef;
}
QPushButton:pressed {
    background-color: #dee2e6;
}
QPushButton:disabled {
    background-color: #e9ecef;
    color: #6c757d;
    border-color: #dee2e6;
}
)";

// Every page button gets the same style sheet, whose disabled state greys a button when
// update_button_states turns it off.
QPushButton* page_button(const char* text, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setStyleSheet(QString::fromUtf8(BUTTON_STYLE_SHEET));
    return button;
}

}  // namespace

PaginatedTableWidget::PaginatedTableWidget(QStringList headers_, QWidget* parent)
    : QWidget(parent), headers(std::move(headers_)) {
    // Registered so that CellValue and Row can travel inside QVariant and as queued signal
    // arguments; Row is also registered under the qualified spelling that the row_selected
    // signature uses, which name-based lookups of that argument type need.
    qRegisterMetaType<CellValue>();
    qRegisterMetaType<Row>();
    qRegisterMetaType<Row>("zelq::pagegrid::Row");

    // The model starts empty and has no Qt parent; the unique_ptr owns it, which is why the
    // destructor removes the view first.
    table_model = std::make_unique<TableModel>(Rows(), headers);
    table = new QTableView(this);
    table->setModel(table_model.get());

    table->verticalHeader()->setVisible(true);
    table->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    table->verticalHeader()->setFixedWidth(ROW_NUMBER_WIDTH);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(true);
    table->setGridStyle(Qt::SolidLine);
    QHeaderView* horizontal = table->horizontalHeader();
    horizontal->setStretchLastSection(false);
    horizontal->setDefaultSectionSize(DEFAULT_SECTION_SIZE);
    horizontal->setSectionResizeMode(QHeaderView::Interactive);
    horizontal->setHighlightSections(true);
    horizontal->setMinimumSectionSize(MINIMUM_SECTION_SIZE);
    // Sorting stays off because the model holds only the current page; the order of rows across
    // pages comes from all_data.
    table->setSortingEnabled(false);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setStyleSheet(QString::fromUtf8(TABLE_STYLE_SHEET));

    // show_context_menu is virtual: the request reaches the most derived view.
    connect(table, &QTableView::customContextMenuRequested, this, &PaginatedTableWidget::show_context_menu);
    // The selection model exists only after setModel has run, so this connect must follow it;
    // every update_data resets the model and with it the current index.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PaginatedTableWidget::on_row_selected);

    // setup_ui creates page_label and the buttons that update_ui writes to, so it must run first;
    // update_ui then loads the empty first page and emits page_changed once.
    setup_ui();
    update_ui();
}

// The table_model unique_ptr is destroyed as soon as this body ends, before ~QWidget deletes the
// child widgets, so without the explicit delete the view would be torn down while pointing at a
// destroyed model.
PaginatedTableWidget::~PaginatedTableWidget() {
    // The view goes before the model it shows.
    delete table;
    // Deleting a child removes it from this widget's children, so ~QWidget does not delete it a
    // second time.
    table = nullptr;
}

// Puts the table above a bar holding the page-size caption and combobox, then an expanding spacer
// that pushes the navigation group to the right, then first, previous, the page label, next and
// last.
void PaginatedTableWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(LAYOUT_MARGIN, LAYOUT_MARGIN, LAYOUT_MARGIN, LAYOUT_MARGIN);
    layout->addWidget(table);

    page_label = new QLabel(QString(), this);
    rows_per_page_label = new QLabel(QString::fromUtf8(texts::ROWS_PER_PAGE_CAPTION), this);
    rows_per_page_combobox = new QComboBox(this);
    for (const char* choice : ROWS_PER_PAGE_CHOICES)
        rows_per_page_combobox->addItem(QString::fromLatin1(choice));
    // Set before the connect below, so selecting the initial size does not call
    // change_rows_per_page.
    rows_per_page_combobox->setCurrentText(QString::number(rows_per_page));
    // qOverload picks the int signal; the slot ignores the index and reads the item text instead.
    connect(rows_per_page_combobox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PaginatedTableWidget::change_rows_per_page);

    first_page_button = page_button(texts::FIRST_PAGE, this);
    prev_button = page_button(texts::PREVIOUS_PAGE, this);
    next_button = page_button(texts::NEXT_PAGE, this);
    last_page_button = page_button(texts::LAST_PAGE, this);
    connect(first_page_button, &QPushButton::clicked, this, &PaginatedTableWidget::first_page);
    connect(prev_button, &QPushButton::clicked, this, &PaginatedTableWidget::prev_page);
    connect(next_button, &QPushButton::clicked, this, &PaginatedTableWidget::next_page);
    connect(last_page_button, &QPushButton::clicked, this, &PaginatedTableWidget::last_page);

    auto* page_bar = new QHBoxLayout();
    page_bar->addWidget(rows_per_page_label);
    page_bar->addWidget(rows_per_page_combobox);
    page_bar->addItem(new QSpacerItem(SPACER_SIZE, SPACER_SIZE, QSizePolicy::Expanding, QSizePolicy::Minimum));
    page_bar->addWidget(first_page_button);
    page_bar->addWidget(prev_button);
    page_bar->addWidget(page_label);
    page_bar->addWidget(next_button);
    page_bar->addWidget(last_page_button);
    layout->addLayout(page_bar);
}

// Example: with keep_page while on page 3, new data of 30 rows at 20 per page gives 2 pages, so
// update_ui shows page 1. With soft_update nothing is recounted or clamped, so total_pages and the
// buttons keep describing the previous data.
void PaginatedTableWidget::set_table_data(Rows data, bool keep_page, bool soft_update) {
    all_data = std::move(data);
    if (!keep_page)
        current_page = 1;
    if (soft_update) {
        // Returns before update_ui, so page_changed is not emitted; the model keeps selection and
        // scroll position when the page's row count is unchanged.
        table_model->update_values_only(get_current_page_data());
        return;
    }
    update_ui();
}

void PaginatedTableWidget::update_headers(QStringList new_headers) {
    // A copy stays in the widget for get_headers, and the original moves to the model, which
    // announces the change without a reset.
    headers = new_headers;
    table_model->update_headers(std::move(new_headers));
}

Rows PaginatedTableWidget::get_table_data() const {
    return all_data;
}

// Maps the view's page-relative current row through page.first into all_data; a row at or past the
// page size yields none.
std::optional<Row> PaginatedTableWidget::get_selected_row_data() const {
    const QModelIndex current = table->selectionModel()->currentIndex();
    if (!current.isValid())
        return std::nullopt;
    const PageRange page = page_range(all_data.size(), current_page, rows_per_page);
    if (static_cast<std::size_t>(current.row()) >= page.size())
        return std::nullopt;
    return all_data[page.first + static_cast<std::size_t>(current.row())];
}

// Copies the rows of the current page: 25 rows at 20 per page give indices 20 to 24 on page 2,
// which the context menu test relies on.
Rows PaginatedTableWidget::get_current_page_data() const {
    const PageRange page = page_range(all_data.size(), current_page, rows_per_page);
    const auto first = all_data.begin() + static_cast<std::ptrdiff_t>(page.first);
    return Rows(first, first + static_cast<std::ptrdiff_t>(page.size()));
}

int PaginatedTableWidget::compute_total_pages() const {
    return total_pages_for(all_data.size(), rows_per_page);
}

void PaginatedTableWidget::update_ui() {
    // Recounted first because new data or a new page size changes it, and the clamp below needs
    // the new value.
    total_pages = compute_total_pages();
    // An out-of-range page falls back to page 1, not to the last page: shrinking 50 rows to 10
    // while on page 3 shows page 1.
    if (current_page < 1 || current_page > total_pages)
        current_page = 1;
    page_label->setText(QString::fromStdString(page_label_text(current_page, total_pages, all_data.size())));
    // The model is reset here, so the view's current index and selection are cleared on every full
    // update.
    update_table();
    update_button_states();
    // Emitted even when the page number did not change, for example after set_table_data with
    // keep_page.
    emit page_changed(current_page, total_pages);
}

void PaginatedTableWidget::update_table() {
    table_model->update_data(get_current_page_data());
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
}

// With a single page all four buttons are disabled; on page 1 of 3 only next and last are enabled.
void PaginatedTableWidget::update_button_states() {
    first_page_button->setEnabled(current_page > 1);
    prev_button->setEnabled(current_page > 1);
    next_button->setEnabled(current_page < total_pages);
    last_page_button->setEnabled(current_page < total_pages);
}

// The bool comes from QPushButton::clicked and is unused; the guard skips the update and
// page_changed when page 1 is already shown.
void PaginatedTableWidget::first_page(bool) {
    if (current_page != 1) {
        current_page = 1;
        update_ui();
    }
}

void PaginatedTableWidget::prev_page(bool) {
    if (current_page > 1) {
        --current_page;
        update_ui();
    }
}

void PaginatedTableWidget::next_page(bool) {
    // Guarded by total_pages from the last full update, so it never steps past the last page.
    if (current_page < total_pages) {
        ++current_page;
        update_ui();
    }
}

void PaginatedTableWidget::last_page(bool) {
    if (current_page != total_pages) {
        current_page = total_pages;
        update_ui();
    }
}

void PaginatedTableWidget::change_rows_per_page(int) {
    bool ok = false;
    // The index is ignored and the size comes from the item text; a text that is not a positive
    // number, or the current size, changes nothing.
    const int chosen = rows_per_page_combobox->currentText().toInt(&ok);
    if (ok && chosen > 0 && chosen != rows_per_page) {
        rows_per_page = chosen;
        // The old page number would point at other rows under the new size, so the view returns to
        // page 1.
        current_page = 1;
        update_ui();
    }
}

void PaginatedTableWidget::goto_page(int page_num) {
    // Bounds use total_pages from the last full update; asking for the current page still
    // refreshes and emits page_changed.
    if (page_num >= 1 && page_num <= total_pages) {
        current_page = page_num;
        update_ui();
    }
}

void PaginatedTableWidget::clear_data() {
    all_data.clear();
    current_page = 1;
    update_ui();
}

// An invalid current index, as left by a model reset, emits nothing.
void PaginatedTableWidget::on_row_selected(const QModelIndex& current, const QModelIndex&) {
    if (!current.isValid())
        return;
    const PageRange page = page_range(all_data.size(), current_page, rows_per_page);
    const auto row = static_cast<std::size_t>(current.row());
    if (row >= page.size())
        return;
    // Page-relative row to absolute index: on page 2 at 20 rows per page, view row 3 gives 20 + 3
    // = 23.
    const int absolute = (current_page - 1) * rows_per_page + current.row();
    emit row_selected(absolute, all_data[page.first + row]);
}

std::optional<CellValue> PaginatedTableWidget::page_cell(int row, int column) const {
    const PageRange page = page_range(all_data.size(), current_page, rows_per_page);
    // Negatives are rejected before the casts, which would otherwise turn them into huge unsigned
    // values.
    if (row < 0 || column < 0 || static_cast<std::size_t>(row) >= page.size())
        return std::nullopt;
    const Row& cells = all_data[page.first + static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) < cells.size())
        return cells[static_cast<std::size_t>(column)];
    // A short row yields empty text rather than none, matching TableModel::cell, so only a row
    // outside the page yields none.
    return CellValue(std::string());
}

}  // namespace zelq::pagegrid
