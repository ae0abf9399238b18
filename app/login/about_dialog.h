#pragma once
// The about dialog: the application's name, "version (build)", and a button that lists the
// licences of the components the program ships with.
#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QPushButton;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    struct PackageInfo {
        QString version;
        QString buildNumber;
    };
    // The installed package's version and build number, or nothing when they are unknown.
    static std::optional<PackageInfo> packageInfo();
    static QString versionLine(const PackageInfo& info);
    // The licences, as rich text.
    static QString licensesText();

    AboutDialog(const PackageInfo& info, QWidget* parent = nullptr);
    QPushButton* licensesButton() const { return m_licenses; }

    // Opens the dialog window-modal, completes once it is closed, and deletes it later.
    static QCoro::Task<void> run(AboutDialog* dialog);
    // Opens the list of licences over the about dialog.
    QDialog* showLicenses();

private:
    QPushButton* m_licenses;
};
