#pragma once
// The main screen while a vault is open: the user's name (and "(read only)"), the search input,
// the entries by their newest label, and the ways to open an entry, start a new one (writable
// vaults only), change the passphrase and close the vault. It changes no data itself: the entry
// view and the change-passphrase form do, and the list is worked out again when they return.
#include "core/model/brindlekeep_database.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QListView>
#include <QWidget>

class HeaderBar;
class PageStack;
class QAction;
class QLabel;
class QMenu;
class QStackedLayout;
class QToolButton;
class TextField;

// The visible entries, each row showing the label of the entry's newest version. Rows are asked
// for only as they scroll into view.
class EntryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setEntries(EntryMatches entries);
    const EntryMatches& entries() const { return m_entries; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    EntryMatches m_entries;
};

// The list of entries. A click, or Enter on the current row, opens that entry.
class EntryListView : public QListView {
    Q_OBJECT
public:
    explicit EntryListView(QWidget* parent = nullptr);

signals:
    void entryChosen(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class DatabaseLoadedScreen : public QWidget {
    Q_OBJECT
public:
    explicit DatabaseLoadedScreen(BrindlekeepDatabase database, QWidget* parent = nullptr);

    const BrindlekeepDatabase& database() const { return m_database; }
    QList<VersionedEntry> visibleEntries() const { return m_model->entries().toList(); }

    HeaderBar* headerBar() const { return m_header; }
    TextField* searchField() const { return m_searchField; }
    QAction* clearSearchAction() const { return m_clearSearch; }
    EntryListView* listView() const { return m_list; }
    QLabel* noItemsLabel() const { return m_noItems; }
    // Present (and visible) only while the vault is writable.
    QToolButton* addButton() const { return m_addButton; }
    QAction* changePassphraseAction() const { return m_changePassphraseAction; }
    QToolButton* exitButton() const { return m_exitButton; }
    PageStack* pageStack() const { return m_stack; }

    // Works the visible entries out again from the database and the search text.
    void _updateEntries();
    QCoro::Task<void> _showEntry(VersionedEntry entry);
    QCoro::Task<void> _addNewEntry();
    QCoro::Task<void> _changePassphrase();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SearchState {
        QString text;
        int cursor = -1;
        int selectionStart = -1;
        qsizetype selectionLength = 0;
        bool operator==(const SearchState&) const = default;
    };

    QWidget* buildHome();
    // Rebuilds what depends on the application object: the title and whether the plus shows.
    void redraw();
    void searchChanged();
    void placeAddButton();

    BrindlekeepDatabase m_database;
    PageStack* m_stack;
    QWidget* m_home = nullptr;
    HeaderBar* m_header = nullptr;
    QToolButton* m_exitButton = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_changePassphraseAction = nullptr;
    TextField* m_searchField = nullptr;
    QAction* m_clearSearch = nullptr;
    QWidget* m_listArea = nullptr;
    QStackedLayout* m_listStack = nullptr;
    EntryListView* m_list = nullptr;
    EntryListModel* m_model = nullptr;
    QLabel* m_noItems = nullptr;
    QToolButton* m_addButton = nullptr;
    QAction* m_newEntryShortcut = nullptr;
    SearchState m_lastSearch;
    bool m_pageOpen = false;
};
