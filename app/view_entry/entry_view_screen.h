#pragma once
// The page that shows one entry: the label, tags and content of one of its versions, the version
// selector, and the actions of its mode. It is the only place where entries are created, changed
// (a commit adds a version, it never overwrites one) and deleted; each change is saved at once.
//
//  - view mode: the inputs are read-only; edit (only while the newest version is on display) and
//    delete in the header bar;
//  - edit mode: a red header titled "Edit" with commit and discard, editable inputs and
//    "Generate passphrase";
//  - a read-only vault: "Read only" and no actions; the selector and copying still work.
//
// Back (the header's back button or Esc) closes the page in view mode and asks the discard
// question in edit mode. closed() is emitted once, when the page is done.
#include "core/model/entry.h"

#include <QCoroTask>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <optional>

class HeaderBar;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QuestionDialog;
class TextField;

class EntryViewScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QColor EDIT_BAR_RED{0xE5, 0x39, 0x35};

    explicit EntryViewScreen(std::optional<VersionedEntry> entry, QWidget* parent = nullptr);
    ~EntryViewScreen() override;

    const std::optional<VersionedEntry>& entry() const { return _entry; }
    int versionIndex() const { return _versionIndex; }
    bool editing() const { return _editing; }
    bool isClosed() const { return m_closed; }
    // Whether the content has a cursor position the user placed (loading a text takes it away).
    bool contentHasCursor() const { return m_contentHasCursor; }

    HeaderBar* headerBar() const { return m_header; }
    QToolButton* backButton() const { return m_backButton; }
    // The header's action buttons of the current mode (nullptr when the mode does not offer them).
    QToolButton* editButton() const { return m_editButton; }
    QToolButton* deleteButton() const { return m_deleteButton; }
    QToolButton* commitButton() const { return m_commitButton; }
    QToolButton* discardButton() const { return m_discardButton; }
    QLabel* createTimeLabel() const { return m_createTimeLabel; }
    QComboBox* versionSelector() const { return m_versionSelector; }
    TextField* labelField() const { return _labelField; }
    TextField* tagsField() const { return _tagsField; }
    QPlainTextEdit* contentField() const { return _contentField; }
    QPushButton* generatePassphraseButton() const { return m_generateButton; }
    QToolButton* copyLabelButton() const { return m_copyLabel; }
    QToolButton* copyTagsButton() const { return m_copyTags; }
    QToolButton* copyContentButton() const { return m_copyContent; }

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildBody();
    QWidget* _buildGeneratePassphraseWidget();
    void redraw();
    void redrawHeader();
    void redrawVersionSelector();
    void updateGenerateEnabled();

    void _initTextControllers();
    void _startEdit();
    QCoro::Task<void> _commitEdit();
    QCoro::Task<std::optional<bool>> _discardChanges();
    void _discardConfirmed();
    void _deleteEntry();
    void _deleteCancel();
    QCoro::Task<void> _deleteConfirmed();
    void generatePassphrase();
    void versionChosen(int index);
    QCoro::Task<void> back();
    void closePage();
    // Runs one of the page's operations from a slot: a fault is shown, never left to vanish.
    template <typename T>
    void start(QCoro::Task<T> task);
    void showFault(const QString& text);

    // The entry the page was opened with: nothing for a new entry, even after its first commit.
    const std::optional<VersionedEntry> m_openedWith;
    std::optional<VersionedEntry> _entry;
    int _versionIndex;
    bool _editing;
    bool m_contentHasCursor = false;
    bool m_closed = false;
    // Set while the page itself loads texts or items, so that is not taken for the user's doing.
    bool m_loading = false;

    HeaderBar* m_header = nullptr;
    QToolButton* m_backButton = nullptr;
    QPointer<QToolButton> m_editButton;
    QPointer<QToolButton> m_deleteButton;
    QPointer<QToolButton> m_commitButton;
    QPointer<QToolButton> m_discardButton;
    // What the header currently shows, so it is rebuilt only when that changes.
    int m_headerShape = -1;

    QLabel* m_createTimeLabel = nullptr;
    QComboBox* m_versionSelector = nullptr;
    QLabel* m_versionCount = nullptr;
    TextField* _labelField = nullptr;
    TextField* _tagsField = nullptr;
    QPlainTextEdit* _contentField = nullptr;
    QWidget* m_generateRow = nullptr;
    QPushButton* m_generateButton = nullptr;
    QToolButton* m_copyLabel = nullptr;
    QToolButton* m_copyTags = nullptr;
    QToolButton* m_copyContent = nullptr;
    // The versions the selector lists: the history it was built from, by identity.
    QList<Entry> m_selectorVersions;

    QShortcut* m_editShortcut = nullptr;
    QShortcut* m_commitShortcut = nullptr;
    QShortcut* m_backShortcut = nullptr;
};
