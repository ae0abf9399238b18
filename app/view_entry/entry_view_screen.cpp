#include "app/view_entry/entry_view_screen.h"

#include "app/commons/error_alert.h"
#include "app/commons/header_bar.h"
#include "app/commons/icons.h"
#include "app/commons/progress_dialog.h"
#include "app/commons/text_field.h"
#include "app/commons/theme.h"
#include "app/core/brindlekeep_app.h"
#include "app/view_entry/content_font.h"
#include "app/view_entry/question_dialog.h"
#include "app/view_entry/secret_clipboard.h"
#include "app/view_entry/version_time.h"
#include "core/error.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// What the header bar shows; it is rebuilt only when this changes, not on every keystroke.
enum HeaderShape { ReadOnlyShape, EditShape, ViewWithEditShape, ViewShape };

QToolButton* copyButton(const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon(QStringLiteral("copy")));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

EntryViewScreen::EntryViewScreen(std::optional<VersionedEntry> entry, QWidget* parent)
    : QWidget(parent)
    , m_openedWith(entry)
    , _entry(std::move(entry))
    , _versionIndex(m_openedWith ? 0 : -1)
    , _editing(!m_openedWith) {
    setObjectName(QStringLiteral("entryViewScreen"));
    setAutoFillBackground(true);

    m_header = new HeaderBar(this);
    m_backButton = m_header->setLeadingButton(icon(QStringLiteral("back")), QStringLiteral("Back (Esc)"));
    m_backButton->setObjectName(QStringLiteral("backButton"));
    connect(
        m_backButton, &QToolButton::clicked, this, [this] { start(back()); }, Qt::QueuedConnection);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(buildBody(), 1);

    // Window-wide, so they work wherever the focus is on this page; a dialog over the page takes
    // them while it is open.
    m_editShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(m_editShortcut, &QShortcut::activated, this, &EntryViewScreen::_startEdit);
    m_commitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(m_commitShortcut, &QShortcut::activated, this, [this] { start(_commitEdit()); });
    m_backShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(m_backShortcut, &QShortcut::activated, this, [this] { start(back()); });

    _initTextControllers();
    connect(_labelField, &TextField::textChanged, this, &EntryViewScreen::updateGenerateEnabled);
    connect(_tagsField, &TextField::textChanged, this, &EntryViewScreen::updateGenerateEnabled);
    connect(_contentField, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // Moving the caret with the keys is placing it too, once the content has the focus.
        if (!m_loading && _contentField->hasFocus())
            m_contentHasCursor = true;
        updateGenerateEnabled();
    });
    connect(_contentField, &QPlainTextEdit::selectionChanged, this, &EntryViewScreen::updateGenerateEnabled);
    redraw();
    // Whoever shows the page gives it the focus: a new entry starts in its label; otherwise the
    // page itself holds the focus, so no control looks pressed until the user picks one.
    setFocusPolicy(Qt::ClickFocus);
    if (_editing) {
        setFocusProxy(_labelField);
        _labelField->setFocus(Qt::OtherFocusReason);
    }
}

EntryViewScreen::~EntryViewScreen() = default;

QWidget* EntryViewScreen::buildBody() {
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    auto* timeRow = new QHBoxLayout();
    timeRow->setSpacing(8);
    m_createTimeLabel = new QLabel(QStringLiteral("Create time: "), body);
    m_createTimeLabel->setObjectName(QStringLiteral("createTimeLabel"));
    m_versionSelector = new QComboBox(body);
    m_versionSelector->setObjectName(QStringLiteral("versionSelector"));
    m_versionSelector->setAccessibleName(QStringLiteral("Version"));
    m_versionSelector->setToolTip(QStringLiteral("Earlier versions of this entry, newest first"));
    m_versionSelector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_createTimeLabel->setBuddy(m_versionSelector);
    connect(m_versionSelector, &QComboBox::currentIndexChanged, this, &EntryViewScreen::versionChosen);
    // Tells a newcomer that the selector holds the entry's history.
    m_versionCount = new QLabel(body);
    m_versionCount->setObjectName(QStringLiteral("versionCount"));
    QPalette countPalette = m_versionCount->palette();
    countPalette.setColor(QPalette::WindowText, theme::textSecondary());
    m_versionCount->setPalette(countPalette);
    timeRow->addWidget(m_createTimeLabel);
    timeRow->addWidget(m_versionSelector);
    timeRow->addWidget(m_versionCount);
    timeRow->addStretch(1);
    column->addLayout(timeRow);

    const auto inputRow = [](QWidget* input, QToolButton* copy, Qt::Alignment copyAlignment) {
        auto* row = new QHBoxLayout();
        row->setSpacing(4);
        row->addWidget(input, 1);
        row->addWidget(copy, 0, copyAlignment);
        return row;
    };

    _labelField = new TextField(QStringLiteral("Label"), body);
    _labelField->setObjectName(QStringLiteral("labelField"));
    m_copyLabel = copyButton(QStringLiteral("Copy label"), body);
    m_copyLabel->setObjectName(QStringLiteral("copyLabelButton"));
    connect(m_copyLabel, &QToolButton::clicked, this,
            [this] { SecretClipboard::instance().copy(_labelField->text()); });
    column->addLayout(inputRow(_labelField, m_copyLabel, Qt::AlignBottom));

    _tagsField = new TextField(QStringLiteral("Tags"), body);
    _tagsField->setObjectName(QStringLiteral("tagsField"));
    m_copyTags = copyButton(QStringLiteral("Copy tags"), body);
    m_copyTags->setObjectName(QStringLiteral("copyTagsButton"));
    connect(m_copyTags, &QToolButton::clicked, this, [this] { SecretClipboard::instance().copy(_tagsField->text()); });
    column->addLayout(inputRow(_tagsField, m_copyTags, Qt::AlignBottom));

    auto* contentLabel = new QLabel(QStringLiteral("Content"), body);
    QPalette labelPalette = contentLabel->palette();
    labelPalette.setColor(QPalette::WindowText, theme::textSecondary());
    contentLabel->setPalette(labelPalette);
    _contentField = new QPlainTextEdit(body);
    _contentField->setObjectName(QStringLiteral("contentField"));
    _contentField->setAccessibleName(QStringLiteral("Content"));
    _contentField->setFont(contentFont());
    // Secrets are typed here: no suggestions, no corrections, nothing remembered by an input method.
    _contentField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    _contentField->setTabChangesFocus(true);
    _contentField->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 4px; padding: 6px 6px; }"
                       "QPlainTextEdit:focus { border: 2px solid %4; padding: 5px 5px; }")
            .arg(theme::fill().name(), theme::textPrimary().name(), theme::outline().name(), theme::primary().name()));
    contentLabel->setBuddy(_contentField);
    _contentField->installEventFilter(this);
    _contentField->viewport()->installEventFilter(this);
    m_copyContent = copyButton(QStringLiteral("Copy content"), body);
    m_copyContent->setObjectName(QStringLiteral("copyContentButton"));
    connect(m_copyContent, &QToolButton::clicked, this,
            [this] { SecretClipboard::instance().copy(_contentField->toPlainText()); });
    auto* contentColumn = new QVBoxLayout();
    contentColumn->setSpacing(4);
    contentColumn->addWidget(contentLabel);
    auto* contentRow = inputRow(_contentField, m_copyContent, Qt::AlignTop);
    contentColumn->addLayout(contentRow, 1);
    column->addLayout(contentColumn, 1);

    m_generateRow = _buildGeneratePassphraseWidget();
    column->addWidget(m_generateRow);
    return body;
}

QWidget* EntryViewScreen::_buildGeneratePassphraseWidget() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    // Lined up with the inputs' right edge, left of the copy buttons' column.
    layout->setContentsMargins(0, 0, 44, 0);
    layout->addStretch(1);
    m_generateButton = new QPushButton(QStringLiteral("Generate passphrase"), row);
    m_generateButton->setObjectName(QStringLiteral("generatePassphraseButton"));
    m_generateButton->setToolTip(QStringLiteral("Put a new random passphrase at the cursor in the content"));
    m_generateButton->setAutoDefault(false);
    m_generateButton->setMinimumHeight(36);
    m_generateButton->setCursor(Qt::PointingHandCursor);
    m_generateButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none;"
                                                   " border-radius: 4px; padding: 0px 16px; font-weight: 600; }"
                                                   "QPushButton:hover { background: %3; }"
                                                   "QPushButton:disabled { color: %4; background: %5; }")
                                        .arg(theme::onPrimary().name(), theme::primary().name(),
                                             theme::primaryDark().name(), QStringLiteral("#9AA1AB"),
                                             QStringLiteral("#E3E7ED")));
    connect(m_generateButton, &QPushButton::clicked, this, &EntryViewScreen::generatePassphrase);
    layout->addWidget(m_generateButton);
    return row;
}

bool EntryViewScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _contentField && event->type() == QEvent::FocusIn) {
        // The user put the focus there; the focus coming back after a dialog or with the window
        // places nothing.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::ShortcutFocusReason) {
            m_contentHasCursor = true;
            updateGenerateEnabled();
        }
    } else if (watched == _contentField->viewport() && event->type() == QEvent::MouseButtonPress) {
        m_contentHasCursor = true;
        updateGenerateEnabled();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Drawing ---------------------------------------------------------------------------------

void EntryViewScreen::redraw() {
    redrawHeader();
    redrawVersionSelector();
    for (TextField* field : {_labelField, _tagsField})
        field->lineEdit()->setReadOnly(!_editing);
    _contentField->setReadOnly(!_editing);
    // Selectable with the keys too, so the content can be copied without a mouse in view mode.
    _contentField->setTextInteractionFlags(_editing ? Qt::TextEditorInteraction
                                                    : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_generateRow->setVisible(_editing);
    updateGenerateEnabled();
}

void EntryViewScreen::redrawHeader() {
    const bool readOnly = BrindlekeepApp::instance().readOnly;
    const HeaderShape shape = readOnly            ? ReadOnlyShape
                              : _editing          ? EditShape
                              : _versionIndex < 1 ? ViewWithEditShape
                                                  : ViewShape;
    m_editShortcut->setEnabled(shape == ViewWithEditShape);
    m_commitShortcut->setEnabled(shape == EditShape);
    // The colour follows the mode alone, whatever the title.
    m_header->setBarColor(_editing ? EDIT_BAR_RED : QColor());
    if (shape == m_headerShape)
        return;
    m_headerShape = shape;
    m_header->clearActions();
    m_editButton = m_deleteButton = m_commitButton = m_discardButton = nullptr;
    // Each button's work is queued: it may rebuild the header, and so delete the very button that
    // is still delivering its click.
    const auto action = [this](const char* name, const QString& toolTip, const char* objectName) {
        QToolButton* button = m_header->addAction(icon(QString::fromLatin1(name)), toolTip);
        button->setObjectName(QString::fromLatin1(objectName));
        // A layout shows a widget added to a visible bar only from the event loop; the button is
        // there at once, for a click or a key that comes before.
        button->show();
        return button;
    };
    switch (shape) {
    case ReadOnlyShape:
        m_header->setTitle(QStringLiteral("Read only"));
        m_header->setTitleColor(QColor());
        break;
    case EditShape:
        m_header->setTitle(QStringLiteral("Edit"));
        m_header->setTitleColor(Qt::black);
        m_commitButton = action("commit", QStringLiteral("Commit (Ctrl+S)"), "commitButton");
        connect(
            m_commitButton, &QToolButton::clicked, this, [this] { start(_commitEdit()); }, Qt::QueuedConnection);
        m_discardButton = action("discard", QStringLiteral("Discard changes"), "discardButton");
        connect(
            m_discardButton, &QToolButton::clicked, this, [this] { start(_discardChanges()); }, Qt::QueuedConnection);
        break;
    case ViewWithEditShape:
    case ViewShape:
        m_header->setTitle(QString());
        m_header->setTitleColor(QColor());
        if (shape == ViewWithEditShape) {
            m_editButton = action("pencil", QStringLiteral("Edit (Ctrl+E)"), "editButton");
            connect(m_editButton, &QToolButton::clicked, this, &EntryViewScreen::_startEdit, Qt::QueuedConnection);
        }
        m_deleteButton = action("delete", QStringLiteral("Delete entry"), "deleteButton");
        connect(m_deleteButton, &QToolButton::clicked, this, &EntryViewScreen::_deleteEntry, Qt::QueuedConnection);
        break;
    }
}

void EntryViewScreen::redrawVersionSelector() {
    QList<Entry> versions;
    try {
        if (_entry)
            versions = _entry->versions();
    } catch (const Failure&) {
        // A history that is not a list shows as none; the page stays usable.
    }
    const bool shown = !versions.isEmpty();
    m_versionSelector->setVisible(shown);
    m_versionCount->setVisible(versions.size() > 1);
    m_versionCount->setText(QStringLiteral("%1 versions").arg(versions.size()));
    m_loading = true;
    if (versions != m_selectorVersions) {
        m_versionSelector->clear();
        for (qsizetype i = 0; i < versions.size(); ++i) {
            QString text;
            try {
                text = versionTimeText(versions.at(i).createTime());
            } catch (const Failure&) {
            }
            m_versionSelector->addItem(text, QVariant::fromValue(i));
        }
        m_selectorVersions = versions;
    }
    m_versionSelector->setCurrentIndex(_versionIndex >= 0 && _versionIndex < versions.size() ? _versionIndex : -1);
    m_loading = false;
}

void EntryViewScreen::updateGenerateEnabled() {
    m_generateButton->setEnabled(m_contentHasCursor);
}

// ---- Operations --------------------------------------------------------------------------------

void EntryViewScreen::_initTextControllers() {
    if (!_entry || _versionIndex < 0)
        return;
    QString label, tags, content;
    try {
        const QList<Entry>& versions = _entry->versions();
        if (_versionIndex >= versions.size())
            return;
        const Entry& version = versions.at(_versionIndex);
        label = version.label();
        tags = version.tags();
        content = version.content();
    } catch (const Failure&) {
        // A version whose members are not text: keep the inputs as they are.
        return;
    }
    m_loading = true;
    _labelField->setText(label);
    _tagsField->setText(tags);
    _contentField->setPlainText(content);
    m_loading = false;
    m_contentHasCursor = false;
    updateGenerateEnabled();
}

void EntryViewScreen::versionChosen(int index) {
    if (m_loading || index < 0)
        return;
    _versionIndex = index;
    _initTextControllers();
    redraw();
}

void EntryViewScreen::_startEdit() {
    if (m_closed || _editing || BrindlekeepApp::instance().readOnly || _versionIndex >= 1 || !_entry)
        return;
    _editing = true;
    redraw();
}

QCoro::Task<void> EntryViewScreen::_commitEdit() {
    BrindlekeepApp& app = BrindlekeepApp::instance();
    if (m_closed || !_editing || app.readOnly || !app.database.value())
        co_return;
    BrindlekeepDatabase database = *app.database.value();
    const bool firstCommit = !_entry;
    if (firstCommit)
        _entry = database.addEntry();
    // Held here, not through the page: the undo below must happen even if the page is gone by then.
    VersionedEntry entry = *_entry;
    entry.addNewVersion(Entry(_contentField->toPlainText(), _labelField->text(), _tagsField->text()));
    _versionIndex = 0;

    QPointer<EntryViewScreen> self(this);
    QCoro::Task<bool> save = app.saveDatabase();
    const std::optional<bool> saved = co_await showProgressDialog(this, std::move(save), QStringLiteral("Saving..."));
    if (saved != true) {
        entry.deleteLastVersion();
        // The number the new entry took from the counter is not given back.
        if (firstCommit)
            database.removeEntry(entry);
    }
    if (!self)
        co_return;
    if (saved == true)
        _editing = false;
    else if (firstCommit)
        _entry.reset();
    redraw();
}

QCoro::Task<std::optional<bool>> EntryViewScreen::_discardChanges() {
    auto* question = new QuestionDialog(this, QStringLiteral("Discard changes"), QStringLiteral("Discard changes?"),
                                        QStringLiteral("Discard changes"));
    question->setObjectName(QStringLiteral("discardQuestion"));
    QPointer<EntryViewScreen> self(this);
    const std::optional<bool> answer = co_await QuestionDialog::ask(question);
    if (self && answer == true)
        self->_discardConfirmed();
    co_return answer;
}

void EntryViewScreen::_discardConfirmed() {
    // Asks how the page was opened, not whether it holds an entry: a new entry stays new after its
    // first commit, and discarding it leaves the page.
    if (!m_openedWith) {
        closePage();
        return;
    }
    _editing = false;
    _initTextControllers();
    redraw();
}

void EntryViewScreen::_deleteEntry() {
    if (m_closed || _editing || BrindlekeepApp::instance().readOnly)
        return;
    auto* question = new QuestionDialog(this, QStringLiteral("Delete entry"), QStringLiteral("Are you sure?"),
                                        QStringLiteral("Delete"));
    question->setObjectName(QStringLiteral("deleteQuestion"));
    QPointer<EntryViewScreen> self(this);
    QuestionDialog::ask(question).then([self](std::optional<bool> answer) {
        if (!self)
            return;
        if (answer == true)
            self->start(self->_deleteConfirmed());
        else
            self->_deleteCancel();
    });
}

void EntryViewScreen::_deleteCancel() {
    // The question has closed itself already; nothing else happens.
}

QCoro::Task<void> EntryViewScreen::_deleteConfirmed() {
    BrindlekeepApp& app = BrindlekeepApp::instance();
    if (!_entry || !app.database.value())
        co_return;
    BrindlekeepDatabase database = *app.database.value();
    VersionedEntry entry = *_entry;
    // An entry made during this visit has never been seen by the list: it goes at once.
    if (!m_openedWith)
        database.removeEntry(entry);
    entry.setDeleted(true);

    QPointer<EntryViewScreen> self(this);
    QCoro::Task<bool> save = app.saveDatabase();
    const std::optional<bool> saved = co_await showProgressDialog(this, std::move(save), QStringLiteral("Saving..."));
    if (!self)
        co_return;
    // A failed save leaves the mark (and the removal) in memory for the next save that succeeds.
    if (saved == true)
        closePage();
    else
        redraw();
}

void EntryViewScreen::generatePassphrase() {
    if (!_editing || !m_contentHasCursor)
        return;
    const QString passphrase = BrindlekeepApp::generatePassphrase();
    QTextCursor cursor = _contentField->textCursor();
    // insertText replaces a selection and leaves the caret just after what it inserted, with
    // nothing selected, so a further press adds a further passphrase there.
    cursor.insertText(passphrase);
    _contentField->setTextCursor(cursor);
    _contentField->setFocus(Qt::OtherFocusReason);
    m_contentHasCursor = true;
    updateGenerateEnabled();
}

QCoro::Task<void> EntryViewScreen::back() {
    if (m_closed)
        co_return;
    if (!_editing) {
        closePage();
        co_return;
    }
    QPointer<EntryViewScreen> self(this);
    const std::optional<bool> answer = co_await _discardChanges();
    // For a new entry the discard has closed the page already; closePage closes it once only.
    if (self && answer == true)
        self->closePage();
}

void EntryViewScreen::closePage() {
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}

template <typename T>
void EntryViewScreen::start(QCoro::Task<T> task) {
    QPointer<EntryViewScreen> self(this);
    task.then([] {},
              [self](const std::exception& e) {
                  if (self)
                      self->showFault(failureText(e));
              });
}

void EntryViewScreen::showFault(const QString& text) {
    auto* dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("faultDialog"));
    auto* alert = new ErrorAlert(text);
    connect(alert, &ErrorAlert::acknowledged, dialog, &QDialog::accept);
    dialog->setContent(alert);
    alert->setFocusProxy(alert->acknowledgeButton());
    OverlayDialog::run(dialog);
}
