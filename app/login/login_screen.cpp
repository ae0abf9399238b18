/*
 * Runs the login screen and the barrier that covers its form during a load. LoginScreen builds a
 * header with a menu, a fixed-width form and a LoadOverlay over the body. A load button moves the
 * screen from Idle to Loading, and startLoad's callbacks move it on to Opened or Failed. In Failed
 * the overlay shows an error alert, and acknowledging that alert returns the screen to Idle. The
 * erase and about menu entries run as coroutines that check the screen still exists after each
 * wait.
 */
#include "app/login/login_screen.h"

#include "app/commons/error_alert.h"
#include "app/commons/header_bar.h"
#include "app/commons/icons.h"
#include "app/commons/overlay_dialog.h"
#include "app/commons/password_field.h"
#include "app/commons/progress_card.h"
#include "app/commons/theme.h"
#include "app/core/brindlekeep_app.h"
#include "app/core/local_store.h"
#include "app/login/about_dialog.h"
#include "core/error.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The form's fixed width in pixels, shared by the logo, the fields and the button row.
constexpr int kFormWidth = 300;

} // namespace

// ---- LoadOverlay ---------------------------------------------------------------------------------

LoadOverlay::LoadOverlay(QWidget* covered)
    : QWidget(covered)
    , m_covered(covered) {
    setObjectName(QStringLiteral("loadOverlay"));
    // StrongFocus lets the overlay take the keyboard focus from the form, so keys pressed during a
    // load reach its keyPressEvent instead.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // Watching the covered widget keeps the overlay's geometry equal to its rect on every resize;
    // the overlay stays hidden until a progress card or a failure is shown.
    covered->installEventFilter(this);
    setGeometry(covered->rect());
    hide();
}

// Holds one content at a time: the old card or alert leaves the layout at once and is destroyed
// from the event loop, and the new one is centred.
void LoadOverlay::setContent(QWidget* content) {
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    // The cast holds because the constructor gave the overlay a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(content, 0, Qt::AlignCenter);
    content->show();
}

void LoadOverlay::showProgress(const QString& text) {
    auto* card = new ProgressCard(text, this);
    setContent(card);
    setGeometry(m_covered->rect());
    show();
    // Raised above the form, its sibling under the body, then given the focus so the form's inputs
    // no longer receive keys.
    raise();
    setFocus(Qt::OtherFocusReason);
}

void LoadOverlay::showFailure(const QString& text) {
    auto* alert = new ErrorAlert(text, this);
    connect(alert, &ErrorAlert::acknowledged, this, &LoadOverlay::acknowledged);
    setContent(alert);
    show();
    raise();
    // The focus goes to the alert's acknowledge button, so the keyboard can dismiss the failure at
    // once.
    alert->acknowledgeButton()->setFocus(Qt::OtherFocusReason);
}

// Each of these returns null unless the current content is of its kind, so a non-null errorAlert()
// means a failure is on show.
ProgressCard* LoadOverlay::progressCard() const {
    return qobject_cast<ProgressCard*>(m_content);
}

ErrorAlert* LoadOverlay::errorAlert() const {
    return qobject_cast<ErrorAlert*>(m_content);
}

void LoadOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::barrier());
}

// Accepting the click keeps it from passing on to the covered widget.
void LoadOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void LoadOverlay::keyPressEvent(QKeyEvent* event) {
    // Esc acknowledges a failure, as it closes any other alert; while loading it does nothing.
    if (event->key() == Qt::Key_Escape && errorAlert()) {
        emit acknowledged();
        return;
    }
    // Every other key is swallowed here so it does not pass on to the parent.
    event->accept();
}

bool LoadOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_covered && event->type() == QEvent::Resize)
        setGeometry(m_covered->rect());
    // The base result is returned, so the covered widget still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// ---- LoginScreen ---------------------------------------------------------------------------------

QString LoginScreen::title() {
    // qVersion gives the version of the Qt library loaded at run time, not the one the program was
    // built against.
    return QStringLiteral("Brindlekeep 1.2 | ") + QStringLiteral("Qt ") + QString::fromLatin1(qVersion());
}

LoginScreen::LoginScreen(QWidget* parent)
    : QWidget(parent)
    , m_header(new HeaderBar(this))
    , m_body(new QWidget(this))
    , m_menu(new QMenu(this)) {
    setObjectName(QStringLiteral("loginScreen"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header->setTitle(title());
    m_eraseAction = m_menu->addAction(QStringLiteral("Erase local data"));
    m_aboutAction = m_menu->addAction(QStringLiteral("About"));
    m_header->setMenu(m_menu);
    // Both handlers are coroutines, and the task each returns is not kept here.
    connect(m_eraseAction, &QAction::triggered, this, [this] { _eraseLocalData(); });
    connect(m_aboutAction, &QAction::triggered, this, [this] { _showAboutDialog(); });
    layout->addWidget(m_header);

    m_body->setObjectName(QStringLiteral("loginBody"));
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->addStretch(1);
    // Built before the tab order below is set, because it creates the fields and buttons that
    // order names.
    m_form = _buildLoginWidget();
    bodyLayout->addWidget(m_form, 0, Qt::AlignHCenter);
    bodyLayout->addStretch(2);
    layout->addWidget(m_body, 1);

    // The overlay covers only the body, not the header, so the menu stays usable during a load.
    m_overlay = new LoadOverlay(m_body);
    connect(m_overlay, &LoadOverlay::acknowledged, this, [this] { setLoadState(LoadState::Idle); });

    // The tab order runs down the form, then to the menu.
    setTabOrder(m_userField->lineEdit(), m_passphraseField->lineEdit());
    setTabOrder(m_passphraseField->lineEdit(), m_loadFromServer);
    setTabOrder(m_loadFromServer, m_loadFromLocal);
    setTabOrder(m_loadFromLocal, m_header->menuButton());
    // When the window gives this screen the focus after showing it, the caret lands in the user
    // field.
    setFocusProxy(m_userField);
}

QWidget* LoginScreen::_buildLoginWidget() {
    auto* form = new QWidget(m_body);
    form->setObjectName(QStringLiteral("loginForm"));
    form->setFixedWidth(kFormWidth);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* logo = new QLabel(form);
    logo->setPixmap(icon(QStringLiteral("brindlekeep")).pixmap(QSize(72, 72), devicePixelRatioF()));
    logo->setAlignment(Qt::AlignHCenter);
    column->addWidget(logo);

    m_userField = new TextField(QStringLiteral("User"), form);
    m_userField->setObjectName(QStringLiteral("userField"));
    m_userField->setText(BrindlekeepApp::instance().defaultUser());
    column->addWidget(m_userField);

    m_passphraseField = new PasswordField(QStringLiteral("Passphrase"), form);
    m_passphraseField->setObjectName(QStringLiteral("passphraseField"));
    column->addWidget(m_passphraseField);

    m_loadFromServer = new QPushButton(QStringLiteral("Load from server"), form);
    m_loadFromServer->setObjectName(QStringLiteral("loadFromServerButton"));
    // %1 is the primary colour, %2 the same colour 12% lighter and %3 the dark primary; on focus
    // the 2px border takes 2px from the padding, so 9px 16px becomes 7px 14px and the button keeps
    // its size.
    m_loadFromServer->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px;"
                       " padding: 9px 16px; font-weight: 600; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { outline: none; border: 2px solid %3; padding: 7px 14px; }")
            .arg(theme::primary().name(), theme::primary().lighter(112).name(), theme::primaryDark().name()));
    m_loadFromLocal = new QPushButton(QStringLiteral("Load from local"), form);
    m_loadFromLocal->setObjectName(QStringLiteral("loadFromLocalButton"));
    m_loadFromLocal->setFlat(true);
    m_loadFromLocal->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; border-radius: 4px; padding: 9px 16px;"
                       " font-weight: 600; background: transparent; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:focus { border: 2px solid %1; padding: 7px 14px; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(theme::primary().name(), theme::fill().name(), theme::outline().name()));
    for (auto* button : {m_loadFromServer, m_loadFromLocal}) {
        button->setCursor(Qt::PointingHandCursor);
        // Enter in the inputs must do nothing, so no button may act as a default one.
        button->setAutoDefault(false);
    }
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_loadFromServer);
    buttons->addWidget(m_loadFromLocal);
    buttons->addStretch(1);
    column->addSpacing(4);
    column->addLayout(buttons);

    connect(m_loadFromServer, &QPushButton::clicked, this, &LoginScreen::loadFromServer);
    connect(m_loadFromLocal, &QPushButton::clicked, this, &LoginScreen::_openLocalDatabase);
    // The button follows the typed name, so it never offers a copy that is not there.
    connect(m_userField, &TextField::textChanged, this, &LoginScreen::refreshLoadFromLocal);
    refreshLoadFromLocal();
    return form;
}

void LoginScreen::refreshLoadFromLocal() {
    // Enabled only when the application reports a local database for the exact text in the user
    // field; this runs on each edit of that field and on every return to Idle.
    m_loadFromLocal->setEnabled(BrindlekeepApp::instance().hasLocalDatabase(m_userField->text()));
}

void LoginScreen::loadFromServer() {
    // A request made while the screen is not Idle is ignored. Loading is set before the load is
    // made, so the outcome that startLoad reports always comes after it.
    if (m_loadState != LoadState::Idle)
        return;
    setLoadState(LoadState::Loading);
    startLoad(BrindlekeepApp::instance().openDatabaseFromServer(m_userField->text(), m_passphraseField->text()));
}

void LoginScreen::_openLocalDatabase() {
    if (m_loadState != LoadState::Idle)
        return;
    setLoadState(LoadState::Loading);
    startLoad(BrindlekeepApp::instance().openDatabaseFromLocalCache(m_userField->text(), m_passphraseField->text()));
}

// A normal end sets Opened, and an exception sets Failed with failureText's message for the alert;
// neither callback does anything once the screen is gone.
void LoginScreen::startLoad(QCoro::Task<void> load) {
    QPointer<LoginScreen> self(this);
    // On success the root replaces this screen (the notifier is filled before the load ends), so
    // the screen may be gone by the time the load reports back.
    load.then(
        [self] {
            if (self)
                self->setLoadState(LoadState::Opened);
        },
        [self](const std::exception& e) {
            if (self)
                self->setLoadState(LoadState::Failed, failureText(e));
        });
}

void LoginScreen::setLoadState(LoadState state, const QString& failure) {
    m_loadState = state;
    switch (state) {
    case LoadState::Idle:
        m_overlay->hide();
        // The form was disabled on Loading. Rechecking the local copy here also covers an erase
        // done from the menu while the load ran.
        m_form->setEnabled(true);
        refreshLoadFromLocal();
        m_userField->setFocus(Qt::OtherFocusReason);
        break;
    case LoadState::Loading:
        // Nothing under the barrier may start a second load, by click or by key.
        m_form->setEnabled(false);
        m_overlay->showProgress(QStringLiteral("Loading..."));
        break;
    case LoadState::Failed:
        // The form stays disabled from Loading, and the overlay swaps its progress card for the
        // alert.
        m_overlay->showFailure(failure);
        break;
    case LoadState::Opened:
        // Nothing changes here: the progress card stays until the root replaces the screen.
        break;
    }
}

QCoro::Task<void> LoginScreen::_eraseLocalData() {
    QPointer<LoginScreen> self(this);
    auto* dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("eraseDialog"));
    auto* card = new CardFrame();
    card->setMinimumWidth(300);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 12, 12);
    column->setSpacing(20);
    auto* heading = new QLabel(QStringLiteral("Delete local data?"), card);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setWeight(QFont::Medium);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), card);
    auto* erase = new QPushButton(QStringLiteral("Delete"), card);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    erase->setObjectName(QStringLiteral("deleteButton"));
    const QString flat = QStringLiteral("QPushButton { color: %1; border: none; border-radius: 4px; padding: 8px 12px;"
                                        " font-weight: 600; background: transparent; }"
                                        "QPushButton:hover { background: %2; }"
                                        "QPushButton:focus { background: %3; }");
    // Both buttons share one style: Cancel in the primary colour, Delete in the error colour, and
    // the focused one on a fill 6% darker.
    cancel->setStyleSheet(flat.arg(theme::primary().name(), theme::fill().name(), theme::fill().darker(106).name()));
    erase->setStyleSheet(flat.arg(theme::error().name(), theme::fill().name(), theme::fill().darker(106).name()));
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(erase);
    column->addLayout(row);
    // Cancel is the safe answer, so it has the focus and Enter picks it.
    card->setFocusProxy(cancel);
    cancel->setDefault(true);
    dialog->setContent(card);

    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The erase runs inside the button's handler, so a throw leaves the question open, and accept
    // is reached only after the erase returned.
    connect(erase, &QPushButton::clicked, dialog, [dialog] {
        try {
            BrindlekeepApp::instance().storage->erase();
        } catch (const std::exception&) {
            return; // the question stays open; nothing was erased
        }
        dialog->accept();
    });

    // The menu works in every state, so the screen may have been replaced while the question was
    // open; only an accepted erase rechecks the local-copy button.
    const int result = co_await OverlayDialog::run(dialog);
    if (self && result == QDialog::Accepted)
        self->refreshLoadFromLocal();
}

// Without package information no window opens. The about dialog is parented to this screen, and
// AboutDialog::run schedules its deletion once it finishes.
QCoro::Task<void> LoginScreen::_showAboutDialog() {
    QPointer<LoginScreen> self(this);
    const auto info = AboutDialog::packageInfo();
    if (!info || !self)
        co_return;
    auto* dialog = new AboutDialog(*info, this);
    co_await AboutDialog::run(dialog);
}
