/*
 * Builds the open-vault screen from three pieces. EntryListModel holds the current matches and
 * labels each row with its newest version's label. EntryListView turns a click, or Enter, into a
 * row number. DatabaseLoadedScreen owns the database, the search field and a PageStack for pages
 * pushed above it. Changes to the search line edit's text, cursor and selection funnel through
 * searchChanged into _updateEntries, which asks the database for matches and switches between the
 * list and "No items". Opening or adding an entry pushes an EntryViewScreen and refreshes the list
 * once that page's task ends. The floating add button sits outside any layout, so it is placed
 * again by hand on each resize or refresh.
 */
#include "app/database_loaded/database_loaded_screen.h"

#include "app/commons/header_bar.h"
#include "app/commons/icons.h"
#include "app/commons/overlay_dialog.h"
#include "app/commons/page_stack.h"
#include "app/commons/text_field.h"
#include "app/commons/theme.h"
#include "app/core/brindlekeep_app.h"
#include "app/database_loaded/change_passphrase_widget.h"
#include "app/view_entry/entry_view_screen.h"
#include "core/error.h"

#include <QAction>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace {

// kFabSide also sets the add button's corner radius, to half its side, which makes it round.
constexpr int kFabSide = 56;
constexpr int kFabMargin = 16;
// kRowHeight is the fixed height that every row reports through SizeHintRole.
constexpr int kRowHeight = 44;

} // namespace

// ---- EntryListModel ------------------------------------------------------------------------------

void EntryListModel::setEntries(EntryMatches entries) {
    // A full reset rather than row inserts: the view drops its old indices and asks rowCount
    // again.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has rows only at the top level; any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // A row must never throw while painting: a version whose label is not text shows blank.
        try {
            return m_entries.at(index.row()).latestEntry().label();
        } catch (const Exception&) {
            return QString();
        }
    }
    // A width of 0 leaves the width to the view; only the height is fixed.
    if (role == Qt::SizeHintRole)
        return QSize(0, kRowHeight);
    return QVariant();
}

// ---- EntryListView -------------------------------------------------------------------------------

EntryListView::EntryListView(QWidget* parent)
    : QListView(parent) {
    setObjectName(QStringLiteral("entryList"));
    // Every row has the same height, so the view lays out a million rows as cheaply as ten.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setTextElideMode(Qt::ElideRight);
    QFont rowFont = font();
    // Rows use a font one tenth larger than the view's default.
    rowFont.setPointSizeF(rowFont.pointSizeF() * 1.1);
    setFont(rowFont);
    // The rows read like flat buttons: full width, text at the leading edge, a tint under the
    // pointer, and a focus tint for the keyboard.
    setStyleSheet(QStringLiteral("QListView { background: %1; outline: none; }"
                                 "QListView::item { padding-left: 16px; border: none; color: %2; }"
                                 "QListView::item:hover { background: %3; }"
                                 "QListView::item:selected { background: %4; color: %2; }")
                      .arg(theme::surface().name(), theme::textPrimary().name(), theme::fill().name(),
                           theme::fill().darker(104).name()));
    // Only the row number is emitted; the screen maps it back to its own matches and checks the
    // range there.
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { emit entryChosen(index.row()); });
}

void EntryListView::keyPressEvent(QKeyEvent* event) {
    // Only Return or Enter with a current row is taken here. Every other key, and Enter with no
    // current row, goes to QListView's usual handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit entryChosen(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

// ---- DatabaseLoadedScreen ------------------------------------------------------------------------

DatabaseLoadedScreen::DatabaseLoadedScreen(BrindlekeepDatabase database, QWidget* parent)
    : QWidget(parent)
    , m_database(std::move(database))
    , m_stack(new PageStack(this)) {
    setObjectName(QStringLiteral("databaseLoadedScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_home = buildHome();
    m_stack->addWidget(m_home);
    // Focus given to the screen passes to the search field.
    setFocusProxy(m_searchField);

    // redraw uses m_header, m_addButton and m_newEntryShortcut, so it can run only after buildHome
    // has made them.
    redraw();
    // First show: every entry, then the search input's notifications take over.
    m_model->setEntries(m_database.findEntries());
    // The cast gives both arms of the conditional one type.
    m_listStack->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget*>(m_noItems) : m_list);
    QLineEdit* edit = m_searchField->lineEdit();
    // The state is recorded before the signals are connected, so the first notification is
    // compared with the real starting state and not with the default one, whose cursor is -1.
    m_lastSearch = {edit->text(), edit->cursorPosition(), edit->selectionStart(), edit->selectionLength()};
    // All three signals reach the same slot, which drops repeats of an unchanged state.
    connect(edit, &QLineEdit::textChanged, this, &DatabaseLoadedScreen::searchChanged);
    connect(edit, &QLineEdit::cursorPositionChanged, this, &DatabaseLoadedScreen::searchChanged);
    connect(edit, &QLineEdit::selectionChanged, this, &DatabaseLoadedScreen::searchChanged);
}

QWidget* DatabaseLoadedScreen::buildHome() {
    auto* home = new QWidget(this);
    home->setObjectName(QStringLiteral("databaseHome"));
    auto* column = new QVBoxLayout(home);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new HeaderBar(home);
    m_exitButton = m_header->setLeadingButton(icon(QStringLiteral("exit")), QStringLiteral("Close vault"));
    m_exitButton->setObjectName(QStringLiteral("exitButton"));
    // Closing goes through the application object; this screen does nothing more itself.
    connect(m_exitButton, &QToolButton::clicked, this, [] { BrindlekeepApp::instance().closeDatabase(); });
    m_menu = new QMenu(home);
    m_changePassphraseAction = m_menu->addAction(QStringLiteral("Change passphrase"));
    m_changePassphraseAction->setData(0);
    connect(m_changePassphraseAction, &QAction::triggered, this, [this] { _changePassphrase(); });
    m_header->setMenu(m_menu);
    column->addWidget(m_header);

    auto* searchBox = new QWidget(home);
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(16, 12, 16, 12);
    m_searchField = new TextField(QStringLiteral("Search"), searchBox);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_clearSearch = new QAction(icon(QStringLiteral("clear")), QStringLiteral("Clear search"), m_searchField);
    m_clearSearch->setObjectName(QStringLiteral("clearSearchAction"));
    m_clearSearch->setToolTip(QStringLiteral("Clear search"));
    m_searchField->lineEdit()->addAction(m_clearSearch, QLineEdit::TrailingPosition);
    // Clearing emits textChanged, so the list is refreshed through searchChanged.
    connect(m_clearSearch, &QAction::triggered, this, [this] { m_searchField->lineEdit()->clear(); });
    searchLayout->addWidget(m_searchField);
    column->addWidget(searchBox);
    auto* divider = new QFrame(home);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border: none; }").arg(theme::fill().darker(106).name()));
    column->addWidget(divider);

    m_listArea = new QWidget(home);
    m_listStack = new QStackedLayout(m_listArea);
    m_list = new EntryListView(m_listArea);
    m_model = new EntryListModel(m_list);
    m_list->setModel(m_model);
    connect(m_list, &EntryListView::entryChosen, this, [this](int row) {
        // The row is checked against the model's current matches before the entry is taken from
        // them.
        if (row >= 0 && row < m_model->entries().size())
            _showEntry(m_model->entries().at(row));
    });
    m_noItems = new QLabel(QStringLiteral("No items"), m_listArea);
    m_noItems->setObjectName(QStringLiteral("noItemsLabel"));
    m_noItems->setAlignment(Qt::AlignCenter);
    QPalette quiet = m_noItems->palette();
    quiet.setColor(QPalette::WindowText, theme::textSecondary());
    m_noItems->setPalette(quiet);
    m_listStack->addWidget(m_list);
    m_listStack->addWidget(m_noItems);
    column->addWidget(m_listArea, 1);

    // The floating plus at the bottom trailing corner, above the list.
    m_addButton = new QToolButton(m_listArea);
    m_addButton->setObjectName(QStringLiteral("addEntryButton"));
    m_addButton->setIcon(icon(QStringLiteral("plus"), theme::onPrimary()));
    m_addButton->setIconSize(QSize(28, 28));
    m_addButton->setFixedSize(kFabSide, kFabSide);
    m_addButton->setToolTip(QStringLiteral("New entry (Ctrl+N)"));
    m_addButton->setAccessibleName(QStringLiteral("New entry"));
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                                              "QToolButton:hover { background: %3; }"
                                              "QToolButton:pressed, QToolButton:focus { background: %4; }")
                                   .arg(theme::primary().name())
                                   .arg(kFabSide / 2)
                                   .arg(theme::primary().lighter(112).name(), theme::primaryDark().name()));
    connect(m_addButton, &QToolButton::clicked, this, [this] { _addNewEntry(); });
    // The add button is a child of m_listArea but not part of any layout, so this filter moves it
    // on each resize of that area.
    m_listArea->installEventFilter(this);

    // Keys that work anywhere on this screen, but not on a page pushed above it.
    auto* find = new QAction(home);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, this, [this] {
        // The whole search text is selected, so typing after Ctrl+F replaces it.
        m_searchField->lineEdit()->setFocus(Qt::ShortcutFocusReason);
        m_searchField->lineEdit()->selectAll();
    });
    home->addAction(find);
    m_newEntryShortcut = new QAction(home);
    m_newEntryShortcut->setShortcut(QKeySequence::New);
    m_newEntryShortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_newEntryShortcut, &QAction::triggered, this, [this] {
        // readOnly is checked again at the moment the key is pressed, as well as through the
        // action's enabled state set in redraw.
        if (!BrindlekeepApp::instance().readOnly)
            _addNewEntry();
    });
    home->addAction(m_newEntryShortcut);

    setTabOrder(m_searchField->lineEdit(), m_list);
    setTabOrder(m_list, m_addButton);
    setTabOrder(m_addButton, m_exitButton);
    setTabOrder(m_exitButton, m_header->menuButton());
    return home;
}

void DatabaseLoadedScreen::redraw() {
    const auto& app = BrindlekeepApp::instance();
    // With no user, the title starts with a blank. For example, a writable vault for user "u1"
    // gives "u1 " with a trailing blank, and a read-only one gives "u1 (read only)".
    m_header->setTitle(app.user.value_or(QString()) + QLatin1Char(' ') +
                       (app.readOnly ? QStringLiteral("(read only)") : QString()));
    m_addButton->setVisible(!app.readOnly);
    m_newEntryShortcut->setEnabled(!app.readOnly);
    placeAddButton();
}

void DatabaseLoadedScreen::placeAddButton() {
    // For example, a 400 by 300 area puts the button's top-left corner at (400-56-16, 300-56-16) =
    // (328, 228).
    m_addButton->move(m_listArea->width() - kFabSide - kFabMargin, m_listArea->height() - kFabSide - kFabMargin);
    // raise keeps the button above the list and the "No items" label, which are its siblings in
    // the same parent.
    m_addButton->raise();
}

bool DatabaseLoadedScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listArea && event->type() == QEvent::Resize)
        placeAddButton();
    // The event is never consumed here, so the resize still reaches its normal handling.
    return QWidget::eventFilter(watched, event);
}

void DatabaseLoadedScreen::searchChanged() {
    // A keystroke reports its change of text and of cursor separately; the search input changed
    // once, so the list is worked out once. A cursor or selection move alone still counts.
    const QLineEdit* edit = m_searchField->lineEdit();
    SearchState now{edit->text(), edit->cursorPosition(), edit->selectionStart(), edit->selectionLength()};
    // For example, typing "a" into an empty field sends both textChanged and
    // cursorPositionChanged. The first of the two to arrive sees text "a" with cursor 1 and
    // refreshes; the second finds the same state and returns.
    if (now == m_lastSearch)
        return;
    m_lastSearch = std::move(now);
    _updateEntries();
}

void DatabaseLoadedScreen::_updateEntries() {
    // The current search text is passed on each refresh; the constructor calls findEntries with no
    // argument, which gives every entry.
    m_model->setEntries(m_database.findEntries(m_searchField->text()));
    m_listStack->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget*>(m_noItems) : m_list);
    // The add button is raised again after the stack may have switched its visible page.
    placeAddButton();
}

QCoro::Task<void> DatabaseLoadedScreen::_showEntry(VersionedEntry entry) {
    // Only one page at a time: an open or add request while a page is already pushed is ignored.
    if (m_stack->depth() > 0)
        co_return;
    QPointer<DatabaseLoadedScreen> self(this);
    // Suspends until the pushPage task completes; only then is the list worked out again.
    co_await m_stack->pushPage(new EntryViewScreen(std::move(entry)));
    // The vault may have been closed meanwhile, and this screen with it.
    if (self)
        self->_updateEntries();
}

QCoro::Task<void> DatabaseLoadedScreen::_addNewEntry() {
    if (m_stack->depth() > 0)
        co_return;
    QPointer<DatabaseLoadedScreen> self(this);
    // Unlike _showEntry, no entry is passed to the page.
    co_await m_stack->pushPage(new EntryViewScreen(std::nullopt));
    // The same guard and the same refresh as in _showEntry.
    if (self)
        self->_updateEntries();
}

QCoro::Task<void> DatabaseLoadedScreen::_changePassphrase() {
    QPointer<DatabaseLoadedScreen> self(this);
    auto* dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("changePassphraseDialog"));
    auto* card = new CardFrame();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* form = new ChangePassphraseWidget(card);
    layout->addWidget(form);
    // Both a successful change and Cancel accept the dialog.
    connect(form, &ChangePassphraseWidget::closeRequested, dialog, &QDialog::accept);
    dialog->setContent(card);
    co_await OverlayDialog::run(dialog);
    // redraw runs again afterwards because it reads the user and readOnly afresh from the
    // application object.
    if (self)
        self->redraw();
}
