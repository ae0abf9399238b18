#pragma once
// The first screen: a user name and a passphrase open that user's vault from the server
// (editable) or from the local copy (read-only). Its menu erases the local store or shows the
// about dialog, in every state, even while a load runs.
//
// A new screen is made each time the root shows it, so every visit starts idle with the default
// user and an empty passphrase.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class ErrorAlert;
class HeaderBar;
class PasswordField;
class ProgressCard;
class QAction;
class QMenu;
class QPushButton;
class TextField;

// The barrier over the login form while a load runs or its failure is shown. It dims the form and
// swallows every click on it; the header bar above stays usable.
class LoadOverlay : public QWidget {
    Q_OBJECT
public:
    explicit LoadOverlay(QWidget* covered);
    void showProgress(const QString& text);
    void showFailure(const QString& text);
    ProgressCard* progressCard() const;
    ErrorAlert* errorAlert() const;

signals:
    void acknowledged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setContent(QWidget* content);
    QWidget* m_covered;
    QWidget* m_content = nullptr;
};

class LoginScreen : public QWidget {
    Q_OBJECT
public:
    enum class LoadState {
        Idle,    // no load: the form is ready
        Loading, // a load runs: the progress card covers the form
        Failed,  // the load failed: the error alert covers the form
        Opened,  // the load completed: the root is about to replace this screen
    };
    Q_ENUM(LoadState)

    explicit LoginScreen(QWidget* parent = nullptr);

    LoadState loadState() const { return m_loadState; }
    HeaderBar* headerBar() const { return m_header; }
    TextField* userField() const { return m_userField; }
    PasswordField* passphraseField() const { return m_passphraseField; }
    QPushButton* loadFromServerButton() const { return m_loadFromServer; }
    QPushButton* loadFromLocalButton() const { return m_loadFromLocal; }
    LoadOverlay* loadOverlay() const { return m_overlay; }
    QAction* eraseAction() const { return m_eraseAction; }
    QAction* aboutAction() const { return m_aboutAction; }

    // The title: "Brindlekeep 1.2 | " and the runtime's name and version.
    static QString title();

    // The handlers of the two load buttons and the two menu entries.
    void loadFromServer();
    void _openLocalDatabase();
    QCoro::Task<void> _eraseLocalData();
    QCoro::Task<void> _showAboutDialog();

private:
    QWidget* _buildLoginWidget();
    void startLoad(QCoro::Task<void> load);
    void setLoadState(LoadState state, const QString& failure = QString());
    // Works out again whether a local copy exists for the user name in the form.
    void refreshLoadFromLocal();

    LoadState m_loadState = LoadState::Idle;
    HeaderBar* m_header;
    QWidget* m_body;
    QWidget* m_form = nullptr;
    TextField* m_userField = nullptr;
    PasswordField* m_passphraseField = nullptr;
    QPushButton* m_loadFromServer = nullptr;
    QPushButton* m_loadFromLocal = nullptr;
    LoadOverlay* m_overlay = nullptr;
    QMenu* m_menu;
    QAction* m_eraseAction;
    QAction* m_aboutAction;
};
